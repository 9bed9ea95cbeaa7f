#include "core/bridge.hpp"

namespace zelvano {

bool on_page_origin(std::string_view page_origin, std::string_view uri) {
  // The origin must be followed by the path's slash: "zelvano://localhost.evil/" is another origin.
  return uri.size() > page_origin.size() && uri.starts_with(page_origin) && uri[page_origin.size()] == '/';
}

std::string answer_envelope(const Answer& answer) {
  return to_compact(Json{{answer.ok ? "ok" : "error", answer.value}});
}

Bridge::Bridge(std::string page_origin, std::shared_ptr<UiThreadPoster> ui)
    : page_origin_(std::move(page_origin)), ui_(std::move(ui)), ui_thread_(std::this_thread::get_id()) {}

void Bridge::receive(const MessageSender& sender, std::string_view text, std::unique_ptr<PageChannel> channel) {
  auto refuse = [&](const char* why) { channel->answer(answer_envelope({false, why})); };
  // Only the top frame of our own page may call the host; the navigation lock keeps other pages out,
  // this makes sure.
  if (!sender.top_frame || !on_page_origin(page_origin_, sender.page_uri)) return refuse(kRefusedSender);
  if (!table_) return refuse(kNotReady);
  Json message = parse_or_null(text);
  if (!message.is_object()) return refuse(kUnreadableMessage);
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return refuse(kUnreadableMessage);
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
