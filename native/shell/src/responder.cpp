/*
 * Passes on at most one answer per responder state and turns an operation's exceptions into error
 * results.
 */
#include <atomic>
#include <exception>

#include "shell/app.h"

namespace shell {

namespace detail {
struct ResponderState {
  Responder::Deliver deliver;
  std::atomic<bool> answered{false};
};
}  // namespace detail

Responder::Responder(Deliver deliver) : state_(std::make_shared<detail::ResponderState>()) {
  state_->deliver = std::move(deliver);
}

void Responder::resolve(Json value) const {
  // The exchange tests and sets in one atomic step, so of two racing threads only the first
  // delivers.
  if (state_->answered.exchange(true)) return;
  // Invalid UTF-8 is replaced because a throwing dump would leave the call marked as answered with
  // nothing delivered.
  state_->deliver(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Responder::reject(std::string message) const {
  if (state_->answered.exchange(true)) return;
  state_->deliver(false, Json(std::move(message)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

tarvel::Result<Json> run_operation(const PluginOperation& op, const PluginCall& call,
                                   std::string_view command) {
  try {
    return op.run(call);
  } catch (const std::exception& error) {
    return tarvel::make_error(std::string(command) + " failed: " + error.what());
  } catch (...) {
    return tarvel::make_error(std::string(command) + " failed: an unexpected error");
  }
}

}  // namespace shell
