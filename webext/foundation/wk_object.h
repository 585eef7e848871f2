#pragma once
// Root of the web extension's foundation classes and the exception its collections throw.

#include <exception>
#include <string>

namespace kep {

class TObject {
public:
    virtual ~TObject() = default;
};

// The class-library exception: carries a message text.
class TXBase : public std::exception {
public:
    explicit TXBase(std::string message) : message_(std::move(message)) {}
    const std::string& why() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace kep
