#pragma once
// One input line of zelvano-hostctl: {"id":…,"cmd":"…","args":{…}} handed to the command table.
#include "core/commands.hpp"

#include <functional>
#include <string_view>

namespace zelvano {

// Called once per answered line, with the line's id (null when it has none), possibly from a worker.
using LineAnswer = std::function<void(const Json& id, const Answer& answer)>;

// False for a blank line, which gets no answer; otherwise exactly one answer follows, at once for an
// unreadable line and for immediate commands, later for background ones.
bool serve_line(CommandTable& table, std::string_view line, const LineAnswer& answer);

}  // namespace zelvano
