#pragma once
// What counts as the service's answer, the same for every transport: a complete head whose final
// status is 200 to 599. Interim 1xx heads before it are skipped; a lone 1xx, a status line that is not
// HTTP's, a head past kMaxHeadBytes and a head still incomplete when the exchange ends are no answer.
// Each transport feeds the lines of the head as they arrive (libcurl) or as it read them (WinHTTP).
#include <cstddef>
#include <string>
#include <string_view>

namespace zelvano {

// Far above any head the service sends (a few hundred bytes); a head this large is not an answer.
inline constexpr std::size_t kMaxHeadBytes = std::size_t{64} << 10;

class AnswerHead {
 public:
  // One line of the head, with or without its line ending; the empty line ends a head. False once
  // the head is refused (error() says why); lines after a complete head are ignored.
  bool feed(std::string_view line);

  bool complete() const { return complete_; }
  bool refused() const { return !error_.empty(); }
  long status() const { return complete_ ? status_ : 0; }
  // Why the head is no answer: the refusal, or what was missing when the exchange ended.
  std::string error() const;

 private:
  bool refuse(std::string why);

  std::size_t bytes_ = 0;
  long status_ = 0;
  bool in_fields_ = false;  // a status line has been read and its head is not over
  bool interim_seen_ = false;
  bool complete_ = false;
  std::string error_;
};

}  // namespace zelvano
