/*
 * Checks parse_public_key and verify_minisign against key and signature files of the minisign
 * tool. For each test the fixture makes a fresh folder with two keys and a small installer, and
 * removes it afterwards. The tests take a genuine signature or key text, change its lines or line
 * ends, wrap it in Base64 again and compare the outcome with the expected one. The line-end tests
 * also ask the tool itself, so that the parser is held to what the tool accepts.
 */
#include "updater/minisign.hpp"

#include "common/base64.hpp"

#include <gtest/gtest.h>

#include "updater/signing_for_tests.hpp"

namespace {

using namespace vrel::updater;
using namespace vrel::updater::testing;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The signature file's lines, to be edited and joined again.
std::vector<std::string> lines(const std::string& text) {
  // Cuts at "\n" only, so a "\r" stays on its line. joined puts each "\n" back, which restores the
  // text when it ended in one.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The signature line with its first bytes replaced.
std::string with_signature_prefix(const std::string& signature_line, std::string_view prefix) {
  // The decoded length is kept: a prefix of 2 bytes replaces the algorithm, one of 10 the
  // algorithm and the key id.
  auto raw = vrel::decode_strict_base64(signature_line);
  std::string bytes(raw->begin(), raw->end());
  bytes.replace(0, prefix.size(), prefix);
  return base64(bytes);
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fresh_folder("vrel-minisign");
    key = make_key(folder);
    other = make_key(folder, "other");
    // The file holds exactly the bytes of content, so the tests can sign the file and verify from
    // memory.
    write_file(folder / "installer.run", content);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  TestKey key, other;
  std::string content = "#!/bin/sh\necho updated\n";
};

TEST_F(Minisign, TheToolsPublicKeyFileParsesWhateverItsLength) {
  auto parsed = parse_public_key(key.public_base64);
  ASSERT_TRUE(parsed) << parsed.error();
  // minisign 0.11 writes 113 bytes; what counts is the key line's content.
  EXPECT_GE(key.public_file_text.size(), 100u);
}

TEST_F(Minisign, VerifiesWhatTheToolSignedAndRefusesEveryChange) {
  const std::string prehashed = sign_text(key, folder / "installer.run");
  const std::string legacy = sign_text(key, folder / "installer.run", true);
  const std::string by_other = sign_text(other, folder / "installer.run");
  // The first 12 bits decide the first two Base64 characters: "ED" gives "RU" and "Ed" gives "RW",
  // so the line shows its algorithm.
  ASSERT_TRUE(lines(prehashed)[1].starts_with("RU")) << "minisign signs prehashed by default";
  ASSERT_TRUE(lines(legacy)[1].starts_with("RW"));

  // Lets the given change alter one line, counted from 0, and joins the text again: 1 is the
  // signature line, 2 the trusted comment.
  auto edited = [](const std::string& text, std::size_t line, auto change) {
    auto l = lines(text);
    change(l[line]);
    return joined(l);
  };
  // Another key's signature carrying this key's id.
  const std::string forged_id = edited(by_other, 1, [&](std::string& line) {
    // The first 10 bytes are the algorithm and the key id, so this one passes the id comparison
    // and must be refused by a signature check.
    auto own = *vrel::decode_strict_base64(lines(prehashed)[1]);
    line = with_signature_prefix(line, std::string(own.begin(), own.begin() + 10));
  });
  // This key's signature with another key id.
  const std::string other_id = edited(prehashed, 1, [&](std::string& line) {
    // The 64 signature bytes are still good for this key, so only the id comparison can refuse
    // this one.
    auto theirs = *vrel::decode_strict_base64(lines(by_other)[1]);
    line = with_signature_prefix(line, std::string(theirs.begin(), theirs.begin() + 10));
  });
  const std::string unknown_algorithm =
      edited(prehashed, 1, [](std::string& line) { line = with_signature_prefix(line, "EX"); });
  // The global signature does not cover the algorithm bytes and still matches; the refusal comes
  // from checking the signature against the file itself instead of its hash.
  const std::string prehash_claimed_legacy =
      edited(prehashed, 1, [](std::string& line) { line = with_signature_prefix(line, "Ed"); });
  // The signature over the data still holds; only the global signature notices the longer comment.
  const std::string comment_edited =
      edited(prehashed, 2, [](std::string& line) { line += " file:other.run"; });
  // '*' is no Base64 character. The outer Base64 is made after the edit and stays valid, so it is
  // the inner line that fails to decode.
  const std::string bad_line_base64 = edited(prehashed, 1, [](std::string& line) { line[5] = '*'; });

  struct Case {
    const char* name;
    std::string signature_base64;
    std::string data;
    bool ok;
  };
  // The two cases expected to pass keep a verifier that refuses everything from passing this test.
  const Case cases[] = {
      {"prehashed", base64(prehashed), content, true},
      {"legacy", base64(legacy), content, true},
      {"another key", base64(by_other), content, false},
      {"another key with this key's id", base64(forged_id), content, false},
      {"this key's signature under another id", base64(other_id), content, false},
      {"one byte appended", base64(prehashed), content + "x", false},
      {"one byte appended, legacy", base64(legacy), content + "x", false},
      {"trusted comment edited", base64(comment_edited), content, false},
      {"unknown algorithm", base64(unknown_algorithm), content, false},
      {"prehashed signature claimed as legacy", base64(prehash_claimed_legacy), content, false},
      {"signature line not Base64", base64(bad_line_base64), content, false},
      {"signature file not Base64", "not base64!", content, false},
      {"empty signature", "", content, false},
      {"two lines only", base64(joined({lines(prehashed)[0], lines(prehashed)[1]})), content, false},
  };
  auto parsed = parse_public_key(key.public_base64);
  ASSERT_TRUE(parsed);
  for (const auto& c : cases) {
    auto result = verify_minisign(bytes_of(c.data), c.signature_base64, *parsed);
    EXPECT_EQ(result.has_value(), c.ok) << c.name << (result ? "" : ": " + result.error());
  }
}

TEST_F(Minisign, AKeyThatIsNotAMinisignPublicKeyIsRefused) {
  auto l = lines(key.public_file_text);
  const std::string raw_line = l[1];
  const std::string secret = read_file(key.secret_file);
  // The missing-padding case needs a file whose length is not a multiple of 3, as 113 bytes are.
  // The key line cut to 40 characters is still valid Base64 but gives 30 bytes instead of 42.
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"the key line alone", raw_line},
      {"Base64 of the key line alone", base64(raw_line + "\n")},
      {"not Base64", "%%%"},
      {"Base64 missing its padding", key.public_base64.substr(0, key.public_base64.find('='))},
      {"the secret key file", base64(secret)},
      {"key line cut short", base64(l[0] + "\n" + raw_line.substr(0, 40) + "\n")},
      {"no comment line", base64(raw_line + "\n" + raw_line + "\n")},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_public_key(c.value)) << c.name;
}

// The file's text with its line ends rewritten as a hand-edited or
// transferred file may have them.
struct LineEnds {
  const char* name;
  std::string (*rewrite)(const std::string& text);
};

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The entries that drop the final line end count on a text ending in "\n": one character goes for
// LF, two for CRLF.
const LineEnds kLineEnds[] = {
    {"LF", [](const std::string& text) { return text; }},
    {"CRLF", with_crlf},
    {"a trailing blank line", [](const std::string& text) { return text + "\n"; }},
    {"two trailing blank lines", [](const std::string& text) { return text + "\n\n"; }},
    {"CRLF and a trailing blank line", [](const std::string& text) { return with_crlf(text) + "\r\n"; }},
    {"no final line end", [](const std::string& text) { return text.substr(0, text.size() - 1); }},
    {"CRLF without the final one", [](const std::string& text) {
       std::string out = with_crlf(text);
       return out.substr(0, out.size() - 2);
     }},
};

// Whether the minisign tool itself verifies `file` with this signature and key text.
bool tool_verifies(const std::filesystem::path& folder, const std::string& signature_text,
                   const std::string& public_text) {
  // The folder must already hold installer.run, which SetUp writes; the variant files are
  // overwritten on each call.
  write_file(folder / "variant.minisig", signature_text);
  write_file(folder / "variant.pub", public_text);
  // A runtime_error from the helper counts as a refusal; another exception passes through and
  // fails the test.
  try {
    minisign({"-V", "-q", "-p", (folder / "variant.pub").string(), "-m", (folder / "installer.run").string(), "-x",
              (folder / "variant.minisig").string()});
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

TEST_F(Minisign, SignatureAndKeyFilesAreReadWithEveryLineEndTheToolReads) {
  auto parsed = parse_public_key(key.public_base64);
  ASSERT_TRUE(parsed);
  for (bool legacy : {false, true}) {
    const std::string signature = sign_text(key, folder / "installer.run", legacy);
    for (const LineEnds& ends : kLineEnds) {
      const std::string variant = ends.rewrite(signature);
      // The tool is asked first, so a variant that it cannot read shows up as a wrong assumption
      // of the test, not as a parser failure.
      ASSERT_TRUE(tool_verifies(folder, variant, key.public_file_text)) << ends.name << ": the tool reads it";
      auto result = verify_minisign(bytes_of(content), base64(variant), *parsed);
      EXPECT_TRUE(result) << ends.name << (legacy ? " (legacy)" : "") << (result ? "" : ": " + result.error());
    }
  }
  const std::string signature = sign_text(key, folder / "installer.run");
  for (const LineEnds& ends : kLineEnds) {
    const std::string variant = ends.rewrite(key.public_file_text);
    ASSERT_TRUE(tool_verifies(folder, signature, variant)) << ends.name << ": the tool reads the key";
    auto key_read = parse_public_key(base64(variant));
    EXPECT_TRUE(key_read) << ends.name << (key_read ? "" : ": " + key_read.error());
  }
}

TEST_F(Minisign, WhatTheToolRefusesIsRefusedAndNothingButBlankLinesMayFollow) {
  auto parsed = parse_public_key(key.public_base64);
  ASSERT_TRUE(parsed);
  const std::string signature = sign_text(key, folder / "installer.run");
  // A blank line first moves every line: the tool refuses it.
  ASSERT_FALSE(tool_verifies(folder, "\n" + signature, key.public_file_text));
  // The extra line in front makes five lines, or three for the key, and the parser wants exactly
  // four and two.
  EXPECT_FALSE(verify_minisign(bytes_of(content), base64("\n" + signature), *parsed));
  EXPECT_FALSE(parse_public_key(base64("\n" + key.public_file_text)));
  // The tool stops reading after the fourth line; anything there but blank
  // lines is not part of a signature file, and is refused here.
  EXPECT_FALSE(verify_minisign(bytes_of(content), base64(signature + "more\n"), *parsed));
  EXPECT_FALSE(parse_public_key(base64(key.public_file_text + "more\n")));
}

}  // namespace
