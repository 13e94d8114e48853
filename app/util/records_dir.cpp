/*
 * Reads company.json in the office home on every call. Every failure returns home +
 * "/office-home": no file, non-JSON text, a non-object, a missing or non-text "records" value, or
 * a relative path.
 */
#include "app/util/records_dir.hpp"

#include "app/util/files.hpp"
#include "app/util/json_text.hpp"

namespace merbit {

std::string recordsDir(const std::string& home) {
  const std::string fallback = home + "/office-home";
  const auto bytes = readFile(home + "/company.json", readCap::companyFile);
  if (!bytes) return fallback;
  const auto json = parseJson(*bytes);
  if (!json || !json->is_object()) return fallback;
  const auto it = json->find("records");
  if (it == json->end() || !it->is_string()) return fallback;
  const auto& records = it->get_ref<const std::string&>();
  return records.starts_with('/') ? records : fallback;
}

}  // namespace merbit
