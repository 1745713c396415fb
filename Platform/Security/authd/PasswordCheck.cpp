#include "PasswordCheck.h"

#include <cstdlib>
#include <cstring>
#include <security/pam_appl.h>

namespace Platform::Security {

namespace {

struct Answers {
    const std::string* user;
    const std::string* password;
};

int converse(int count, const pam_message** messages, pam_response** responses, void* context) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    auto* answers = static_cast<Answers*>(context);
    auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (replies == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const std::string* answer = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            answer = answers->password;
            break;
        case PAM_PROMPT_ECHO_ON:
            answer = answers->user;
            break;
        default:
            break; // information and errors need no answer
        }
        if (answer != nullptr) {
            // PAM wipes and frees what it is given.
            replies[i].resp = ::strdup(answer->c_str());
            if (replies[i].resp == nullptr) {
                for (int j = 0; j < i; ++j) {
                    if (replies[j].resp != nullptr) {
                        ::explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
                        std::free(replies[j].resp);
                    }
                }
                std::free(replies);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

} // namespace

bool PasswordCheck::check(const std::string& user, const std::string& password) const {
    // Each check has a PAM handle of its own, so checks of different requesters run side
    // by side and a failure's delay holds only the thread that failed (the modules of
    // authd's service use the reentrant password and shadow calls).
    Answers answers{&user, &password};
    const pam_conv conversation{converse, &answers};
    pam_handle_t* handle = nullptr;
    int result = fConfdir.empty()
                     ? ::pam_start(fService.c_str(), user.c_str(), &conversation, &handle)
                     : ::pam_start_confdir(fService.c_str(), user.c_str(), &conversation,
                                           fConfdir.c_str(), &handle);
    if (result != PAM_SUCCESS) {
        return false;
    }
    result = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) {
        result = ::pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    }
    // A module may change who is authenticated; only the name that was typed counts.
    const void* authenticated = nullptr;
    if (result == PAM_SUCCESS &&
        (::pam_get_item(handle, PAM_USER, &authenticated) != PAM_SUCCESS ||
         authenticated == nullptr || user != static_cast<const char*>(authenticated))) {
        result = PAM_AUTH_ERR;
    }
    ::pam_end(handle, result);
    return result == PAM_SUCCESS;
}

} // namespace Platform::Security
