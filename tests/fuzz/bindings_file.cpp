// The bindings file, which the user or another program may have left in any state: the fast
// reader that finds one member (simdjson, for getBinding) and the full reader (nlohmann, for
// setBinding) must agree on every member of every file, and storing a binding after any file
// must leave one that both read back, with every binding the full reader saw still there.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "code_bridge/bindings.hpp"
#include "code_bridge/text.hpp"
#include "code_bridge/wire.hpp"
#include "fuzz_support.hpp"

namespace {

namespace cb = zanfo::code_bridge;
namespace fs = std::filesystem;

std::optional<std::string> member_of(const nlohmann::json& bindings, const std::string& id) {
  auto it = bindings.find(id);
  if (it == bindings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Every member name either reader could see: the full reader's, and those of the file read on
// its own with simdjson (the fast reader may find members where the full reader finds none).
std::set<std::string> names_in(const nlohmann::json& full, const std::string& text) {
  std::set<std::string> names;
  for (const auto& [name, value] : full.items()) names.insert(name);
  std::string_view json = text;
  if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
  std::string fixed = cb::replace_lone_surrogates(json);
  simdjson::dom::parser parser;
  simdjson::dom::object members;
  if (parser.parse(fixed).get_object().get(members) == simdjson::SUCCESS) {
    for (auto member : members) names.emplace(member.key);
  }
  return names;
}

void check_readers_agree(const std::optional<fs::path>& data_dir, const std::string& asked,
                         const std::string& text) {
  nlohmann::json full = cb::load_bindings(data_dir);
  FUZZ_CHECK(full.is_object());
  auto names = names_in(full, text);
  names.insert(asked);
  for (const auto& name : names)
    FUZZ_CHECK(cb::bound_folder(data_dir, name) == member_of(full, name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = zanfo::fuzz::temp_root() / "data";
  static const std::optional<fs::path> data_dir = folder;
  if (size < 1) return 0;
  // The first byte says how many of the next bytes are the project asked for; the rest is the
  // file.
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t id_size = std::min<std::size_t>(data[0] % 16, input.size());
  std::string asked(input.substr(0, id_size));
  std::string text(input.substr(id_size));

  zanfo::fuzz::empty_folder(folder);
  fs::create_directories(folder);
  const fs::path file = folder / cb::kBindingsFileName;
  zanfo::fuzz::write_bytes(file, text);

  check_readers_agree(data_dir, asked, text);

  // A page's project and folder are JSON texts, so valid UTF-8.
  std::string project = cb::make_valid_utf8(asked);
  std::string path = cb::make_valid_utf8(text.substr(0, 12));
  auto before = cb::parse_json(text);
  bool usable = before && before->is_object();
  auto error = cb::store_binding(data_dir, project, path);
  FUZZ_CHECK(!error);

  nlohmann::json after = cb::load_bindings(data_dir);
  FUZZ_CHECK(member_of(after, project) == path);
  FUZZ_CHECK(cb::bound_folder(data_dir, project) == path);
  if (usable) {
    // Every other binding the full reader saw is still there.
    for (const auto& [name, value] : before->items()) {
      if (name != project) FUZZ_CHECK(after.contains(name) && after[name] == value);
    }
  } else {
    // What could not be read is kept aside as it was.
    FUZZ_CHECK(zanfo::fuzz::read_bytes(folder / (std::string(cb::kBindingsFileName) + ".bad")) ==
               text);
  }
  check_readers_agree(data_dir, project, zanfo::fuzz::read_bytes(file));
  return 0;
}
