// The updater as a shell service: plugin:updater|check, download, install, download_and_install.
#include <QCoreApplication>

#include <cstdlib>

#include "common/stall_rule.h"
#include "tarvel/build_settings.h"
#include "shell/plugins.h"
#include "updater.h"

namespace shell::plugins {
namespace {

// A build without a release key (the local settings) verifies packages with the key of the local
// service it runs against, handed over by the run script or the test. A build with a release key
// never reads it.
constexpr bool kLocalKeyAllowed = tarvel::settings::kUpdaterPubkey.empty();

tarvel::Result<updater::PublicKey> update_key(const std::string& configured) {
  if (!configured.empty()) return updater::parse_public_key(configured);
  if constexpr (kLocalKeyAllowed) {
    if (const char* local = std::getenv("TARVEL_DEV_UPDATER_PUBKEY"); local && *local) {
      return updater::parse_public_key(local);
    }
  }
  return tarvel::make_error("no update key is configured");
}

// A build without a release key lets its tests shorten the stall span of every transfer, so that
// a test of a stalled download need not wait the full span.
void apply_local_stall_span() {
  if constexpr (kLocalKeyAllowed) {
    if (const char* seconds = std::getenv("TARVEL_DEV_STALL_SECONDS"); seconds && *seconds) {
      if (const long span = std::strtol(seconds, nullptr, 10); span > 0) {
        tarvel::stall_rule::set_span(std::chrono::seconds(span));
      }
    }
  }
}

tarvel::Result<int64_t> rid_arg(const Json& args) {
  if (args.is_object()) {
    const auto found = args.find("rid");
    if (found != args.end() && found->is_number_integer()) return found->get<int64_t>();
  }
  return tarvel::make_error("missing resource id `rid`");
}

using Operation = tarvel::Status (updater::Updater::*)(int64_t);

PluginOperation on_handle(const std::shared_ptr<std::shared_ptr<updater::Updater>>& held,
                          Operation operation) {
  return {RunOn::Blocking, [held, operation](const PluginCall& call) -> tarvel::Result<Json> {
            auto rid = rid_arg(call.args);
            if (!rid) return tarvel::make_error(rid.error());
            if (auto status = ((**held).*operation)(rid.value()); !status) {
              return tarvel::make_error(status.error());
            }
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
    if (!settings.contains("pubkey") || !settings.at("pubkey").is_string()) {
      return tarvel::make_error("the updater needs a public key");
    }
    config.key = update_key(settings.at("pubkey").get<std::string>());
    apply_local_stall_span();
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
