#include "core/bridge.hpp"

#include "core/window_rules.hpp"

namespace zelvano {

std::string answer_envelope(const Answer& answer) {
  return to_compact(Json{{answer.ok ? "ok" : "error", answer.value}});
}

Bridge::Bridge(std::string page_origin, std::string key, std::shared_ptr<UiThreadPoster> ui)
    : page_origin_(std::move(page_origin)),
      key_(std::move(key)),
      ui_(std::move(ui)),
      ui_thread_(std::this_thread::get_id()) {}

void Bridge::receive(const MessageSender& sender, std::string_view text, std::unique_ptr<PageChannel> channel) {
  auto refuse = [&](const std::string& why) { channel->answer(answer_envelope({false, why})); };
  if (nested_deeper_than(text, kMaxJsonNesting))
    return refuse("unreadable command message: nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
  Json message = parse_or_null(text);
  // Only the top frame of our own page may call the host (the handler is visible to every frame).
  if (auto admitted = check_bridge_message(sender.page_uri, page_origin_, message, key_); !admitted)
    return refuse(admitted.error());
  if (!sender.top_frame) return refuse(kRefusedFrame);
  if (!table_) return refuse(kNotReady);
  auto cmd = message.find("cmd");
  auto args = message.find("args");

  std::shared_ptr<PageChannel> shared(std::move(channel));
  auto ui = ui_;
  const std::thread::id ui_thread = ui_thread_;
  table_->dispatch(cmd->get<std::string>(), args == message.end() ? Json() : *args, [shared, ui, ui_thread](Answer a) {
    std::string envelope = answer_envelope(a);
    // Immediate commands answer here on the UI thread; background ones from a worker.
    if (std::this_thread::get_id() == ui_thread)
      shared->answer(envelope);
    else
      ui->post([shared, envelope = std::move(envelope)] { shared->answer(envelope); });
  });
}

}  // namespace zelvano
