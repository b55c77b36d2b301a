// The updater's operations on handles of offered releases.
#include "updater.h"

namespace shell::updater {

Updater::Updater(Settings settings, HttpGet get)
    : settings_(std::move(settings)), get_(std::move(get)) {}

tarvel::Result<Json> Updater::check() {
  std::string last_error = "the updater has no endpoint";
  for (const std::string& endpoint : settings_.endpoints) {
    const std::string address =
        feed_address(endpoint, target_name(), arch_name(), settings_.current_version);
    auto answer = get_(address, kFeedMaxBytes);
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    auto release = read_feed(answer.value().status, answer.value().body, settings_.current_version);
    if (!release) {
      last_error = release.error();
      continue;
    }
    if (!release.value()) return Json(nullptr);
    const Release& offered = *release.value();
    std::lock_guard lock(mutex_);
    const int64_t rid = next_rid_++;
    resources_[rid] = Resource{offered, std::nullopt};
    return Json{{"available", true},
                {"version", offered.version},
                {"currentVersion", settings_.current_version},
                {"date", offered.date.empty() ? Json(nullptr) : Json(offered.date)},
                {"body", offered.notes},
                {"rawJson", offered.raw},
                {"rid", rid}};
  }
  return tarvel::make_error(last_error);
}

tarvel::Result<Updater::Resource> Updater::resource(int64_t rid) {
  std::lock_guard lock(mutex_);
  const auto found = resources_.find(rid);
  if (found == resources_.end()) {
    return tarvel::make_error("the update resource " + std::to_string(rid) + " does not exist");
  }
  return found->second;
}

tarvel::Status Updater::download(int64_t rid) {
  auto held = resource(rid);
  if (!held) return tarvel::make_error(held.error());
  const Release& release = held.value().release;
  auto answer = get_(release.url, kPackageMaxBytes);
  if (!answer) return tarvel::make_error("download failed: " + answer.error());
  if (answer.value().status < 200 || answer.value().status > 299) {
    return tarvel::make_error("download failed: HTTP " + std::to_string(answer.value().status));
  }
  const std::string& body = answer.value().body;
  std::vector<uint8_t> package(body.begin(), body.end());
  if (auto verified = verify_release(settings_.key, package, release.signature, release.version,
                                     settings_.current_version);
      !verified) {
    return verified;
  }
  std::lock_guard lock(mutex_);
  resources_[rid].package = std::move(package);
  return {};
}

tarvel::Status Updater::install(int64_t rid) {
  auto held = resource(rid);
  if (!held) return tarvel::make_error(held.error());
  if (!held.value().package) {
    return tarvel::make_error("install failed: the update has not been downloaded");
  }
  return install_package(*held.value().package, held.value().release.signature, settings_.key,
                         held.value().release.version, settings_.current_version,
                         settings_.program);
}

tarvel::Status Updater::download_and_install(int64_t rid) {
  if (auto downloaded = download(rid); !downloaded) return downloaded;
  return install(rid);
}

}  // namespace shell::updater
