#pragma once
#include <QString>
#include <stdexcept>

namespace vyk {

// An error that leaves a handler: carries the message the user is shown;
// what() is the same message in UTF-8.
class VykError : public std::runtime_error {
public:
    explicit VykError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace vyk
