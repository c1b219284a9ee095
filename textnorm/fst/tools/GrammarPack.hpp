#pragma once

#include <istream>
#include <string>

namespace wordshaper::fst::tools {

/// One stored member (gzip of the OpenFst binary, version 2, no symbol tables) from a grammar in
/// AT&T text. Refuses, with std::runtime_error naming the symbol, line or state: a wildcard or
/// other multi-character symbol, a label above 244, a final weight other than 0 or infinity (a
/// pushed final weight is first moved onto an epsilon arc), an arc of negative weight inside a
/// cycle, and a cycle that reads no input.
std::string packGrammar(std::istream& att, const std::string& memberName);

}  // namespace wordshaper::fst::tools
