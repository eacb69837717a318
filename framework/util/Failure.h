#pragma once
// Errors that keep their whole message. what() hands a message on as a C
// string, which ends at its first NUL byte: an error quoting an entry an
// update server listed or a value a client sent ("'a<NUL>b.zip' is not a
// valid update file entry") would reach the log, the error box or the answer
// as "'a", without the rest of the text or the reason. An error made as
// Whole<...> keeps its message as a string beside what(), and MessageOf reads
// it back whole. Whatever quotes outside text in an error throws a Whole, and
// whatever shows, logs or answers an error reads it through MessageOf, never
// through what().
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumora {

// The message of an error, every byte of it.
class WholeMessage {
 public:
  virtual ~WholeMessage() = default;
  const std::string& message() const noexcept { return message_; }

 protected:
  explicit WholeMessage(std::string message) : message_(std::move(message)) {}
  WholeMessage(const WholeMessage&) = default;
  WholeMessage(WholeMessage&&) = default;
  WholeMessage& operator=(const WholeMessage&) = default;
  WholeMessage& operator=(WholeMessage&&) = default;

 private:
  std::string message_;
};

// An error of the standard kind Base (std::runtime_error, std::invalid_argument...)
// that keeps its whole message: it is caught wherever a Base is.
template <class Base>
class Whole : public Base, public WholeMessage {
 public:
  explicit Whole(const std::string& message) : Base(message), WholeMessage(message) {}
};

// The whole message of an error that keeps one, else what().
std::string MessageOf(const std::exception& e);

}  // namespace lumora
