#include "core/answer_head.hpp"

namespace zelvano {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x SP 3DIGIT [SP reason]" (RFC 9112 §4); the reason may be empty or absent.
long status_of(std::string_view line) {
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !digit(line[5]) || line[6] != '.' || !digit(line[7]) ||
      line[8] != ' ' || !digit(line[9]) || !digit(line[10]) || !digit(line[11]))
    return -1;
  if (line.size() > 12 && line[12] != ' ') return -1;
  return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

}  // namespace

bool AnswerHead::refuse(std::string why) {
  error_ = std::move(why);
  return false;
}

bool AnswerHead::feed(std::string_view line) {
  if (complete_) return true;
  if (refused()) return false;
  bytes_ += line.size();
  if (bytes_ > kMaxHeadBytes)
    return refuse("the service's answer head is larger than " + std::to_string(kMaxHeadBytes >> 10) + " KiB");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!in_fields_) {
    const long status = status_of(line);
    if (status < 0) return refuse("the service's answer does not begin with an HTTP status line");
    if (status < 100 || status > 599) return refuse("the service answered with status " + std::to_string(status));
    status_ = status;
    in_fields_ = true;
    return true;
  }
  if (!line.empty()) return true;
  in_fields_ = false;
  if (status_ < 200) {
    interim_seen_ = true;  // an interim answer: the final one follows on the same connection
    return true;
  }
  complete_ = true;
  return true;
}

std::string AnswerHead::error() const {
  if (refused()) return error_;
  if (complete_) return {};
  if (in_fields_) return "the service's answer head was not complete";
  if (interim_seen_) return "the service sent only an interim answer (status " + std::to_string(status_) + ")";
  return {};
}

}  // namespace zelvano
