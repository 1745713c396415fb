// A user's program that asks for a tool to be run as root, as an application would: it
// creates an authorization and starts argv[1] through privileged execution. Prints the
// status; a started tool is waited for.
//
//     authd-test-asker TOOL

#include <Security/Authorization.h>

#include <cstdio>
#include <sys/wait.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    AuthorizationRef authorization = nullptr;
    if (AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorization) != 0) {
        return 3;
    }
    FILE* stream = nullptr;
    const OSStatus status =
        AuthorizationExecuteWithPrivileges(authorization, argv[1], 0, nullptr, &stream);
    std::printf("status=%d\n", static_cast<int>(status));
    if (stream != nullptr) {
        std::fclose(stream);
        while (::wait(nullptr) > 0) {
        }
    }
    AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
    return 0;
}
