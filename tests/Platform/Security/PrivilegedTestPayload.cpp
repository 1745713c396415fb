// What a user puts into a tool's file while the password dialog is shown, in the tests
// that make sure it never runs as root. It leaves a mark beside the path it was started
// by, naming its effective user: "<argv[0]>.ran-as-<uid>".

#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int, char** argv) {
    const std::string mark = std::string(argv[0]) + ".ran-as-" + std::to_string(::geteuid());
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
    return 0;
}
