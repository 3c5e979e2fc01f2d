#include "support/bgl_builder.h"

#include <fstream>

namespace vt::testsupport {

std::string RawBglName(std::string_view country, std::string_view tddDigit, std::string_view stamp,
                       std::string_view letter, std::string_view extension) {
  std::string name;
  name += country;
  name += tddDigit;
  name += stamp;
  name += letter;
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return name;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  // One read of the whole file: a byte-by-byte iterator is slow on large
  // files in unoptimised builds.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(size_t(std::streamoff(in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

}  // namespace vt::testsupport
