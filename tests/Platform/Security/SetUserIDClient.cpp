// A set-user-ID root program of the product's kind (the repaired helper tool), asking authd
// through the client library: prints the status of AuthorizationCreate.

#include <Security/Authorization.h>

#include <cstdio>

int main() {
    AuthorizationRef authorization = nullptr;
    std::printf("%d", static_cast<int>(AuthorizationCreate(nullptr, nullptr, 0, &authorization)));
    return 0;
}
