#include "ScriptedAgent.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace Platform::Security {

bool ScriptedAgent::show(const DialogRequest& request, int) {
    std::fprintf(stderr, "authd: dialog for %s: %s (%s)\n", request.requestingUser.c_str(),
                 request.right.c_str(), request.program.c_str());
    std::ifstream in(fScript);
    std::string line;
    while (std::getline(in, line)) {
        fLines.push_back(line);
    }
    return true;
}

DialogAnswer ScriptedAgent::next() {
    DialogAnswer answer;
    if (fNext < fLines.size()) {
        std::istringstream words(fLines[fNext++]);
        std::string verb;
        words >> verb;
        if (verb == "submit" && (words >> answer.name >> answer.password)) {
            answer.canceled = false;
        }
    }
    return answer;
}

} // namespace Platform::Security
