#pragma once
// How a smart cut fails: a refusal with its reason (the libraries' own words after it when
// they gave an error code), or a stop asked for from outside.
#include <stdexcept>
#include <string>

namespace smartcut {

class ECut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EStopped : public std::runtime_error {
public:
    EStopped() : std::runtime_error("stopped") {}
};

// Raises ECut with What, and the library's text for Code when it is an error code.
[[noreturn]] void Fail(const std::string& What, int Code = 0);

} // namespace smartcut
