// The updater as a shell service: plugin:updater|check, download, install, download_and_install.
#include <QCoreApplication>

#include "shell/plugins.h"
#include "updater.h"

namespace shell::plugins {
namespace {

// Offers the updater to the shell as named operations and builds it from the build settings. The
// operations are registered first and share one holder with init, which puts the Updater into it;
// they dereference that holder unchecked, so init must have succeeded before one runs. Those that
// work on a found release take its resource id from the call's arguments and pass it to an Updater
// method.
tarvel::Result<int64_t> rid_arg(const Json& args) {
  if (args.is_object()) {
    const auto found = args.find("rid");
    if (found != args.end() && found->is_number_integer()) return found->get<int64_t>();
  }
  return tarvel::make_error("missing resource id `rid`");
}

using Operation = tarvel::Status (updater::Updater::*)(int64_t);

// The outer pointer is captured while the inner one is still empty. Capturing the inner one would
// copy that null, and the operation would never see the Updater that init makes later.
PluginOperation on_handle(const std::shared_ptr<std::shared_ptr<updater::Updater>>& held,
                          Operation operation) {
  return {RunOn::Blocking, [held, operation](const PluginCall& call) -> tarvel::Result<Json> {
            auto rid = rid_arg(call.args);
            if (!rid) return tarvel::make_error(rid.error());
            if (auto status = ((**held).*operation)(rid.value()); !status) {
              return tarvel::make_error(status.error());
            }
            // These methods give only a status, so success is answered with a JSON null.
            return Json(nullptr);
          }};
}

}  // namespace

Plugin updater() {
  Plugin plugin{"updater", {}, nullptr};
  // Made by init, which has the settings; the operations run only after it.
  auto held = std::make_shared<std::shared_ptr<updater::Updater>>();
  plugin.operations["check"] = {RunOn::Blocking, [held](const PluginCall&) {
                                  return (**held).check();
                                }};
  plugin.operations["download"] = on_handle(held, &updater::Updater::download);
  plugin.operations["install"] = on_handle(held, &updater::Updater::install);
  plugin.operations["download_and_install"] =
      on_handle(held, &updater::Updater::download_and_install);
  plugin.init = [held](const PluginInit& init) -> tarvel::Status {
    const Json& settings = init.settings;
    const auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
      return tarvel::make_error("the updater needs at least one endpoint");
    }
    updater::Settings config;
    for (const Json& endpoint : *endpoints) {
      if (!endpoint.is_string()) return tarvel::make_error("an updater endpoint is not a text");
      config.endpoints.push_back(endpoint.get<std::string>());
    }
    // Only a missing key or one that is not text stops init. The result of parsing is stored
    // unchecked, and a key that does not parse becomes an error when verify_release is given it.
    if (!settings.contains("pubkey") || !settings.at("pubkey").is_string()) {
      return tarvel::make_error("the updater needs a public key");
    }
    // The key is the build setting alone: nothing from outside the build chooses it.
    config.key = updater::parse_public_key(settings.at("pubkey").get<std::string>());
    config.current_version = init.context.config.version;
    // Asked now, before an installation replaces the file: Qt keeps this path for the restart.
    config.program = QCoreApplication::applicationFilePath().toStdString();
    *held = std::make_shared<updater::Updater>(
        std::move(config), updater::curl_get(init.context.config.product_name + "/" +
                                             init.context.config.version));
    return {};
  };
  return plugin;
}

}  // namespace shell::plugins
