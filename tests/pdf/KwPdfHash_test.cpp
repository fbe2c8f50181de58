// Tests of the renderer's content hash: the value does not depend on how the bytes are fed,
// and it tells apart what it is used to tell apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "pdf/KwPdfHash.h"

namespace lumo {
namespace {

uint64_t HashInPieces(const std::string& bytes, size_t piece) {
  TPdfHash hash;
  for (size_t at = 0; at < bytes.size(); at += piece)
    hash.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
  return hash.Value();
}

TEST(PdfHash, TheValueIsTheSameHoweverTheBytesAreSplit) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 % 251);
  const uint64_t whole = HashInPieces(bytes, bytes.size());
  for (const size_t piece : {1u, 3u, 7u, 8u, 9u, 64u, 999u})
    EXPECT_EQ(HashInPieces(bytes, piece), whole) << piece;
}

TEST(PdfHash, NearlyEqualInputsGiveDifferentValues) {
  // Lengths, a trailing zero byte and a single changed bit all count.
  const std::string inputs[] = {
      "",          std::string(1, '\0'), std::string(2, '\0'), "a", "b", "abcdefgh", "abcdefgi",
      "abcdefghi", std::string(16, 'x'), std::string(17, 'x')};
  std::set<uint64_t> values;
  for (const std::string& input : inputs) values.insert(HashInPieces(input, 5));
  EXPECT_EQ(values.size(), std::size(inputs));
  TPdfHash hash;
  hash.Add("same", 4);
  const std::string digest = hash.HexDigest128();
  EXPECT_TRUE(std::regex_match(digest, std::regex("[0-9A-F]{32}")));
  EXPECT_NE(digest.substr(0, 16), digest.substr(16));
}

}  // namespace
}  // namespace lumo
