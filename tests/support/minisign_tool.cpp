/*
 * Runs the minisign program through the shell to make keys, sign files and check signatures, and
 * edits signature text in memory. A key pair from minisign_key feeds minisign_sign, whose result
 * can pass through minisign_edit_line before minisign_verifies judges it. Making a key or signing
 * throws when the program fails, while a failed check is an ordinary false.
 */
#include "support/minisign_tool.hpp"

#include "main/update/signature.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace support {
namespace {

// Test paths are our own temporary folders; quoting keeps them whole anyway.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting opened again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run(const std::string& command) {
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

std::string base64(std::string_view bytes) {
  // Each 3 bytes, or a started group of 3, become 4 characters, and EVP_EncodeBlock adds a closing
  // null: 5 bytes need 4 * ((5 + 2) / 3) + 1 = 9. The count it returns leaves out the null, so the
  // string gets 8.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace

MinisignKey minisign_key(const std::filesystem::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  // -W makes the key without a password, which matters because run() gives the program no input to
  // read one from; -f overwrites an earlier pair of the same name.
  run("minisign -G -f -W -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file));
  key.public_base64 = base64(read_text(key.public_file));
  return key;
}

std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                          bool legacy) {
  std::filesystem::path sig = file.string() + ".minisig";
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(key.secret_file) + " -t " +
      quoted(trusted_comment) + " -x " + quoted(sig) + " -m " + quoted(file));
  return read_text(sig);
}

std::string minisign_edit_line(const std::string& signature, int index,
                               const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by a newline becomes a line; a last piece without one is dropped.
  for (std::size_t end; (end = signature.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(signature.substr(start, end - start));
  // at() throws std::out_of_range for an index past the last line, and for a negative one too,
  // which the cast turns into a huge number.
  std::string& line = lines.at(static_cast<std::size_t>(index));
  auto raw = app::update::base64_decode(line);
  if (!raw) throw std::runtime_error("not a Base64 line");
  edit(*raw);
  line = base64(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool minisign_verifies(const MinisignKey& key, const std::filesystem::path& file, const std::string& signature) {
  // A name of its own, so the .minisig that minisign_sign left beside the file is not overwritten.
  std::filesystem::path sig = file.string() + ".check.minisig";
  write_text(sig, signature);
  std::string command = "minisign -V -q -p " + quoted(key.public_file) + " -x " + quoted(sig) + " -m " + quoted(file) +
                        " </dev/null >/dev/null 2>&1";
  // Not done through run(), which would throw: a refused signature is an answer here. Any nonzero
  // status counts as refused.
  return std::system(command.c_str()) == 0;
}

}  // namespace support
