// A recording stand-in of systemd-logind for the Apple event tests: on the bus at argv[1]
// it owns org.freedesktop.login1 and answers Manager.Reboot(b). On descriptor 3 it writes
// "ready" once it owns the name, then one line per call:
//   "Reboot interactive=<0|1> allow-interactive-authorization=<0|1>"
// With argv[2] "refuse" it answers every call with AccessDenied.

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool gRefuse = false;

void Report(const std::string& line) {
    std::string text = line + "\n";
    (void)!write(3, text.data(), text.size());
}

int Reboot(sd_bus_message* call, void*, sd_bus_error* error) {
    int interactive = 0;
    if (sd_bus_message_read(call, "b", &interactive) < 0) {
        return -EINVAL;
    }
    int allowed = sd_bus_message_get_allow_interactive_authorization(call);
    Report("Reboot interactive=" + std::to_string(interactive) +
           " allow-interactive-authorization=" + std::to_string(allowed > 0 ? 1 : 0));
    if (gRefuse) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not allowed here");
    }
    if (sd_bus_message_get_expect_reply(call) == 0) {
        return 1;
    }
    return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Reboot", "b", "", Reboot, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    gRefuse = argc > 2 && std::strcmp(argv[2], "refuse") == 0;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        return 3;
    }
    if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kManager, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
        return 4;
    }
    Report("ready");
    for (;;) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return 5;
        }
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) {
            return 6;
        }
    }
}
