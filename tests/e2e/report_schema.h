// End-to-end test support: checks a JSON document against the report's
// schema (docs/report.schema.json) with a validator for the part of JSON
// Schema that file uses: type, properties, required, additionalProperties,
// items, enum, pattern, minimum, anyOf and "$ref" to "#/$defs/NAME". A
// keyword outside that part is itself reported, so the schema cannot come to
// lean on a check this validator would skip.
//
//   const nlohmann::json report = e2e::ReadReport(work / "report.json");
//   // a test failure for each place the report breaks the schema
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace vt::e2e {

class SchemaValidator {
 public:
  explicit SchemaValidator(nlohmann::json schema) : schema_(std::move(schema)) {}

  // Every place `document` breaks the schema, "<pointer>: <what>"; empty
  // when it conforms.
  std::vector<std::string> Errors(const nlohmann::json& document) const {
    std::vector<std::string> errors;
    Check(schema_, document, "", errors);
    return errors;
  }

 private:
  static std::string TypeOf(const nlohmann::json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "boolean";
    if (value.is_number_integer()) return "integer";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    if (value.is_array()) return "array";
    return "object";
  }

  static bool HasType(const nlohmann::json& value, const std::string& type) {
    const std::string actual = TypeOf(value);
    return actual == type || (type == "number" && actual == "integer");
  }

  const nlohmann::json& Resolve(const std::string& ref, const std::string& at,
                                std::vector<std::string>& errors) const {
    static const nlohmann::json kNothing = nlohmann::json::object();
    const std::string prefix = "#/$defs/";
    if (ref.rfind(prefix, 0) != 0 || !schema_["$defs"].contains(ref.substr(prefix.size()))) {
      errors.push_back(at + ": unresolved $ref " + ref);
      return kNothing;
    }
    return schema_["$defs"][ref.substr(prefix.size())];
  }

  void Check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& at,
             std::vector<std::string>& errors) const {
    static const std::set<std::string> kAnnotations = {"$schema", "$id", "title", "description",
                                                       "$defs"};
    for (const auto& [keyword, argument] : schema.items()) {
      if (kAnnotations.count(keyword) != 0) continue;
      if (keyword == "$ref") {
        Check(Resolve(argument.get<std::string>(), at, errors), value, at, errors);
      } else if (keyword == "type") {
        bool any = false;
        if (argument.is_array()) {
          for (const auto& type : argument) any = any || HasType(value, type.get<std::string>());
        } else {
          any = HasType(value, argument.get<std::string>());
        }
        if (!any)
          errors.push_back(at + ": " + TypeOf(value) + " where " + argument.dump() + " is due");
      } else if (keyword == "enum") {
        bool found = false;
        for (const auto& allowed : argument) found = found || allowed == value;
        if (!found) errors.push_back(at + ": " + value.dump() + " not in " + argument.dump());
      } else if (keyword == "pattern") {
        if (value.is_string() &&
            !std::regex_search(value.get<std::string>(), std::regex(argument.get<std::string>()))) {
          errors.push_back(at + ": " + value.dump() + " does not match " + argument.dump());
        }
      } else if (keyword == "minimum") {
        if (value.is_number() && value.get<double>() < argument.get<double>()) {
          errors.push_back(at + ": " + value.dump() + " below " + argument.dump());
        }
      } else if (keyword == "required") {
        for (const auto& name : argument) {
          if (value.is_object() && !value.contains(name.get<std::string>())) {
            errors.push_back(at + ": no " + name.get<std::string>());
          }
        }
      } else if (keyword == "properties") {
        if (!value.is_object()) continue;
        for (const auto& [name, sub] : argument.items()) {
          if (value.contains(name)) Check(sub, value[name], at + "/" + name, errors);
        }
      } else if (keyword == "additionalProperties") {
        if (!value.is_object() || argument != false) continue;
        for (const auto& [name, member] : value.items()) {
          if (!schema.contains("properties") || !schema["properties"].contains(name)) {
            errors.push_back(at + ": unexpected " + name);
          }
        }
      } else if (keyword == "items") {
        if (!value.is_array()) continue;
        for (size_t i = 0; i < value.size(); ++i) {
          Check(argument, value[i], at + "/" + std::to_string(i), errors);
        }
      } else if (keyword == "anyOf") {
        bool any = false;
        for (const auto& sub : argument) {
          std::vector<std::string> subErrors;
          Check(sub, value, at, subErrors);
          any = any || subErrors.empty();
        }
        if (!any) errors.push_back(at + ": " + value.dump() + " matches none of anyOf");
      } else {
        errors.push_back(at + ": the validator does not know the keyword " + keyword);
      }
    }
  }

  nlohmann::json schema_;
};

inline const SchemaValidator& ReportSchema() {
  static const SchemaValidator validator(nlohmann::json::parse(testsupport::ReadText(
      std::filesystem::path(VANTRECK_SOURCE_DIR) / "docs" / "report.schema.json")));
  return validator;
}

// The bytes of `text` in lower-case hexadecimal, as the report gives names.
inline std::string HexOf(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    hex += kHex[uint8_t(c) >> 4];
    hex += kHex[uint8_t(c) & 15];
  }
  return hex;
}

// Reads and parses the report at `path`; each place it breaks the schema is
// a test failure.
inline nlohmann::json ReadReport(const std::filesystem::path& path) {
  const nlohmann::json report = nlohmann::json::parse(testsupport::ReadText(path));
  for (const std::string& error : ReportSchema().Errors(report)) {
    ADD_FAILURE() << path.string() << ": " << error;
  }
  return report;
}

}  // namespace vt::e2e
