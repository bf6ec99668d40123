/*
 * Builds plugin packages, keeps their bytes and list entries by name, and hands them to a relay or
 * to a program's store. publish() sends what has been offered up to then, so later offers need
 * another call. A name prefix unique to the object ties unpacked folders to it, which is how the
 * destructor finds what to remove.
 */
#include "tests/e2e/support/relay_plugins.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "tests/plugins/support/plugin_packages.h"
#include "tests/support/tools.h"
#include "vora-rpt/core/kstd-text.h"
#include "vora-rpt/core/vora-kv.h"
#include "vora-rpt/core/vora-packetize.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// Where the programs unpack packages: beside their executables.
const fs::path unpack_base = ORX_BINARY_DIR "/client";

}  // namespace

relay_plugins::relay_plugins() {
  static std::atomic<int> made{0};
  // The second object of process 4711 gets "e2e-plugins-4711-1-". The last dash keeps object 1
  // from also claiming the folders of object 10.
  folder_prefix_ = "e2e-plugins-" + std::to_string(getpid()) + "-" + std::to_string(made++) + "-";
}

relay_plugins::~relay_plugins() {
  // Errors are dropped because an exception must not leave a destructor.
  std::error_code ignored;
  for (const std::string& folder : unpacked_folders()) fs::remove_all(folder, ignored);
}

std::vector<std::string> relay_plugins::unpacked_folders() const {
  std::vector<std::string> folders;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(unpack_base, ignored)) {
    if (entry.path().filename().string().starts_with(folder_prefix_)) folders.push_back(entry.path().string());
  }
  return folders;
}

void relay_plugins::offer(const std::string& variant, const std::map<std::string, std::string>& extra) {
  const std::string name = variant, version = "1.0";
  std::map<std::string, std::string> header{
      {"name", name}, {"version", version}, {"lib", ".so"}, {"description", "test plugin " + variant}};
  const std::string bytes =
      orx::test::make_package(header, folder_prefix_ + name,
                              {{name + ".so", orx::test::read_binary_file(orx::test::test_plugin_path(variant))}});
  std::map<std::string, std::string> signed_header;
  // The header is read back from the finished package, so the list entry carries what the package
  // really holds and not just the four keys given above.
  vora::kv_load_content(bytes, signed_header, nullptr);
  const std::string ticket = name + "-package";
  orx::test::write_binary_file(downloads_ / ticket, bytes);

  std::map<std::string, std::string> listed = signed_header;
  listed["size"] = std::to_string(bytes.size());
  listed["download_ticket"] = ticket;
  // Extra keys go in last and can therefore replace any other, even "size" or "download_ticket".
  for (const auto& [key, value] : extra) listed[key] = value;
  // Offering a name again replaces its bytes and entry but keeps its place, so the list holds it
  // once.
  if (!packages_.count(name)) order_.push_back(name);
  packages_[name] = bytes;
  entries_[name] = std::move(listed);
}

// Flips the lowest bit of the last byte in the served file alone, so the length stays the same. It
// starts from the kept bytes, so a second call writes the same changed file and does not undo the
// first. The name must have been offered, or at() throws.
void relay_plugins::tamper(const std::string& name) {
  std::string bytes = packages_.at(name);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
  orx::test::write_binary_file(downloads_ / entries_.at(name).at("download_ticket"), bytes);
}

registry_value relay_plugins::store_copy(const std::string& name, const std::string& data_home) const {
  // The program takes only a store that the user alone may enter.
  const fs::path store = fs::path(data_home) / "orx" / "plugins";
  fs::create_directories(store);
  fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
  std::map<std::string, std::string> header;
  vora::kv_load_content(packages_.at(name), header, nullptr);
  const std::string full_name = name + "_" + header.at("version");
  // Version 1.0 of "good" becomes "good_1.0.plugin". The path must be in the header before it is
  // packed into the record below.
  header["path_package"] = (store / (full_name + ".plugin")).string();
  orx::test::write_binary_file(header["path_package"], packages_.at(name));
  std::string record;
  vora::packet_push(record, header);
  return {"Plugins", full_name, record};
}

void relay_plugins::publish(orx_test::relay_process& relay) const {
  // The relay learns the folder before the list whose tickets name files in it.
  relay.command("downloads " + downloads_.path().string());
  std::string list = "[";
  for (const std::string& name : order_) {
    // A size above 1 means that an entry already follows the "[", so a comma is due. With nothing
    // offered the relay gets "[]".
    if (list.size() > 1) list += ",";
    std::string fields;
    for (const auto& [key, value] : entries_.at(name))
      fields += (fields.empty() ? "" : ",") + orx::test::json_quote(key) + ":" + orx::test::json_quote(value);
    list += "{" + fields + "}";
  }
  relay.command("plugins " + list + "]");
}

registry_value relay_plugins::trust_key() {
  return {"Plugins Trust", "PublicKey", kstd::encode_base64(orx::test::test_key().public_block())};
}

}  // namespace e2e
