/*
 * Plays a dialog from a script: show() logs the request and loads the lines, and each next() takes
 * lines from where the last call stopped until one gives an answer. Waiting lines block the
 * calling thread on a FIFO.
 */
#include "ScriptedAgent.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace Platform::Security {

bool ScriptedAgent::show(const DialogRequest& request, int) {
    // Says what the dialog would show, so that tests can see it.
    const std::string copy = request.copy.empty() ? "" : " as its copy " + request.copy;
    std::fprintf(stderr, "authd: dialog for %s: %s (%s)%s, asked by %s\n",
                 request.requestingUser.c_str(), request.right.c_str(), request.program.c_str(),
                 copy.c_str(), request.application.c_str());
    std::ifstream in(fScript);
    std::string line;
    while (std::getline(in, line)) {
        fLines.push_back(line);
    }
    return true;
}

namespace {

// Blocks until a writer has come and gone.
void waitOn(const std::string& fifo) {
    // Opening a FIFO for reading blocks until a writer opens it, and read() returns 0 once the
    // last writer has closed; the bytes are dropped.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
    }
    ::close(fd);
}

} // namespace

DialogAnswer ScriptedAgent::next() {
    DialogAnswer answer;
    while (fNext < fLines.size()) {
        std::istringstream words(fLines[fNext++]);
        std::string verb;
        std::string fifo;
        words >> verb;
        if (verb == "wait" && (words >> fifo)) {
            waitOn(fifo);
            continue;
        }
        // Words split at white space, so "submit ann a b" gives the password "a". Without a
        // password, canceled keeps its default.
        if (verb == "submit" && (words >> answer.name >> answer.password)) {
            answer.canceled = false;
        }
        break;
    }
    return answer;
}

} // namespace Platform::Security
