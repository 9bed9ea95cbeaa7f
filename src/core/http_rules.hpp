#pragma once
// What every transport sends and how long it waits, written once for both platforms.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace zelvano {

inline constexpr char kUserAgent[] = "Zelvano-Clientarea/0.1";

// Per service call, from the start of the request until its answer body has been read, redirects included.
inline constexpr std::chrono::milliseconds kTimeLimit{45000};

// The largest answer body read. Real answers (a page of 500 licences, a long ticket thread) stay below
// a megabyte; 32 MiB leaves room for any of them while bounding what a broken or hostile service can make
// the host hold (the parsed value takes several times the text).
inline constexpr std::size_t kMaxAnswerBytes = 32u << 20;

// libcurl's own bound on a URL; servers take a few KiB at most.
inline constexpr std::size_t kMaxUrlBytes = 8000000;

// Whether a text can travel as a header value: printable ASCII and spaces only. A line break would
// start a header of its own (WinHTTP splits a value at CR/LF into two headers); other control
// characters and non-ASCII bytes each transport refuses, sends raw or re-encodes in its own way.
constexpr bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

}  // namespace zelvano
