#pragma once

// Reads veltoctl's command line into a request, or into the one line that says what is
// wrong with it. Every value is checked before anything is done, so a command line with
// one bad value changes nothing.

#include "VeltoControl/ControlRequest.h"

#include <string>
#include <variant>
#include <vector>

class ControlCommandLine {
public:
    // The words after the program's name.
    static std::variant<ControlRequest, std::string> parse(const std::vector<std::string>& words);

    static const char* usage();

private:
    static std::variant<std::vector<SettingChange>, std::string>
    parseChanges(const std::vector<std::string>& pairs);
    static std::variant<SettingChange, std::string> parseChange(const std::string& key,
                                                                const std::string& value);
};
