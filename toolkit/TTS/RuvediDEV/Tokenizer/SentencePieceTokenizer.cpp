/*
 * Builds unigram lookup tables from a parsed SentencePiece model and encodes text with a Viterbi
 * search over them. The constructor turns the piece list into a text-to-id table for normal and
 * user-defined pieces, one score per id, the first unknown id and, when byte fallback is on, a
 * byte-to-id table. It also derives the score given to spans that no piece covers. encode marks
 * word boundaries in the text's scalars and builds a UTF-8 copy with scalar offsets. viterbiDecode
 * then finds the best split, walks it back into ids, and calls byteFallbackIds for each uncovered
 * scalar.
 */
#include "toolkit/TTS/RuvediDEV/Tokenizer/SentencePieceTokenizer.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/RuvediDEV/Tokenizer/SentencePieceProto.hpp"

namespace tessaphone {

namespace {

// U+2581, the mark that stands for a space, and for the start of the text, inside piece texts.
constexpr char32_t wordBoundary = U'\u2581';

std::optional<uint8_t> hexDigit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<uint8_t>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<uint8_t>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F') return static_cast<uint8_t>(c - U'A' + 10);
    return std::nullopt;
}

/// The byte of a "<0xHH>" piece (exactly six characters), or nothing.
std::optional<uint8_t> bytePieceValue(const std::string& piece) {
    // The length is checked in scalars and the digits are case-insensitive. Example: "<0x4A>"
    // gives 4 × 16 + 10 = 74, and "<0x4G>" gives nothing.
    const std::u32string scalars = platform::text::scalars(piece);
    if (scalars.size() != 6 || scalars.substr(0, 3) != U"<0x" || scalars[5] != U'>') return std::nullopt;
    const auto high = hexDigit(scalars[3]);
    const auto low = hexDigit(scalars[4]);
    if (!high || !low) return std::nullopt;
    return static_cast<uint8_t>(*high * 16 + *low);
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const uint8_t> modelData) {
    using Type = SentencePieceProto::PieceType;
    const SentencePieceProto::Model model = SentencePieceProto::parseModel(modelData);
    std::optional<float> lowestNormal;
    scores_.reserve(model.pieces.size());
    for (std::size_t index = 0; index < model.pieces.size(); ++index) {
        const auto& piece = model.pieces[index];
        const auto id = static_cast<int64_t>(index);
        float score = piece.score;
        switch (piece.type) {
            case Type::normal:
            case Type::userDefined: {
                // A later piece with the same text replaces the earlier id in this table, while
                // both keep their own score slot.
                pieceToId_[piece.piece] = id;
                maxPieceLength_ =
                    std::max(maxPieceLength_, static_cast<int64_t>(platform::text::scalarCount(piece.piece)));
                if (piece.type == Type::userDefined) {
                    // The file's score is ignored here: 0.1 for each UTF-8 byte after the first,
                    // e.g. a 3-byte piece scores 0.2.
                    score = 0.1F * (static_cast<float>(piece.piece.size()) - 1.0F);
                } else if (!lowestNormal || score < *lowestNormal) {
                    lowestNormal = score;
                }
                break;
            }
            case Type::unknown:
                if (!unknownId_) unknownId_ = id;
                break;
            case Type::byte:
                if (model.byteFallback) {
                    // Byte pieces count only when byte fallback is on. A byte piece whose text is
                    // not "<0xHH>" is left out, and a later piece for the same byte replaces the
                    // earlier one.
                    if (const auto value = bytePieceValue(piece.piece)) byteToId_[*value] = id;
                }
                break;
            case Type::control:
            case Type::unused:
                break;
        }
        // Every piece of any type gets a slot, so an index into scores_ is a token id.
        scores_.push_back(score);
    }
    // Example: a lowest normal score of −12.5 gives −22.5.
    unknownScore_ = lowestNormal.value_or(0.0F) - 10.0F;
}

std::vector<int64_t> SentencePieceTokenizer::encode(std::string_view text) const {
    if (text.empty()) return {};
    std::u32string scalars = platform::text::scalars(text);
    // Only U+0020 is replaced; tabs and other spaces stay as they are. "a b" becomes "▁a▁b", four
    // scalars.
    std::replace(scalars.begin(), scalars.end(), U' ', wordBoundary);
    scalars.insert(scalars.begin(), wordBoundary);
    // The search text in UTF-8 with the byte offset of every scalar, so spans are looked up as bytes.
    std::string searchText;
    std::vector<std::size_t> byteOffsets;
    byteOffsets.reserve(scalars.size() + 1);
    for (const char32_t scalar : scalars) {
        byteOffsets.push_back(searchText.size());
        platform::text::appendUtf8(searchText, scalar);
    }
    // The closing offset makes scalars [g, g+len) span byteOffsets[g] to byteOffsets[g+len] for
    // any len.
    byteOffsets.push_back(searchText.size());
    return viterbiDecode(scalars, searchText, byteOffsets);
}

std::vector<int64_t> SentencePieceTokenizer::viterbiDecode(std::u32string_view scalars, const std::string& text,
                                                           const std::vector<std::size_t>& byteOffsets) const {
    constexpr int64_t unknownSpan = -1;
    const std::size_t n = scalars.size();
    // best[i] is the highest total score of any split of the first i scalars; pieceAt[i] and
    // startAt[i] record that split's last step and where it begins.
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<int64_t> pieceAt(n + 1, unknownSpan);
    std::vector<std::size_t> startAt(n + 1, 0);
    best[0] = 0;
    const std::string_view whole(text);
    for (std::size_t g = 0; g < n; ++g) {
        if (best[g] == -std::numeric_limits<float>::infinity()) continue;
        // Candidate lengths are bounded by the longest piece and the rest of the text; with no
        // pieces this is 0, and only the unknown step below runs.
        const std::size_t longest = std::min<std::size_t>(static_cast<std::size_t>(maxPieceLength_), n - g);
        bool singleIsPiece = false;
        for (std::size_t length = 1; length <= longest; ++length) {
            const auto span = whole.substr(byteOffsets[g], byteOffsets[g + length] - byteOffsets[g]);
            const auto found = pieceToId_.find(span);
            if (found == pieceToId_.end()) continue;
            if (length == 1) singleIsPiece = true;
            const float candidate = best[g] + scores_[static_cast<std::size_t>(found->second)];
            // Only a strictly higher total replaces the stored step.
            if (candidate > best[g + length]) {
                best[g + length] = candidate;
                pieceAt[g + length] = found->second;
                startAt[g + length] = g;
            }
        }
        // A one-scalar unknown step is offered only when no one-scalar piece starts at g, which
        // keeps every position reachable. Example: with only the pieces "▁" and "a", "▁b" reaches
        // 1 through "▁" and 2 through an unknown step that costs unknownScore_.
        if (!singleIsPiece) {
            const float candidate = best[g] + unknownScore_;
            if (candidate > best[g + 1]) {
                best[g + 1] = candidate;
                pieceAt[g + 1] = unknownSpan;
                startAt[g + 1] = g;
            }
        }
    }

    std::vector<int64_t> ids;
    bool inUnknownRun = false;
    // The walk goes back from n along startAt and collects the ids last first.
    for (std::size_t end = n; end > 0;) {
        const std::size_t start = startAt[end];
        if (pieceAt[end] != unknownSpan) {
            ids.push_back(pieceAt[end]);
            inUnknownRun = false;
        } else {
            const auto utf8 = whole.substr(byteOffsets[start], byteOffsets[end] - byteOffsets[start]);
            // Each unknown step covers one scalar, whose UTF-8 bytes become byte pieces when every
            // byte has one.
            if (auto bytes = byteFallbackIds(utf8)) {
                // Collected from the end: the bytes go in reversed, like everything else.
                ids.insert(ids.end(), bytes->rbegin(), bytes->rend());
                inUnknownRun = false;
            } else if (!inUnknownRun) {
                if (unknownId_) ids.push_back(*unknownId_);
                inUnknownRun = true;
            }
        }
        end = start;
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::optional<std::vector<int64_t>> SentencePieceTokenizer::byteFallbackIds(std::string_view utf8) const {
    // The table is empty when byte fallback is off or the file has no valid byte pieces.
    if (byteToId_.empty()) return std::nullopt;
    std::vector<int64_t> ids;
    ids.reserve(utf8.size());
    for (const char byte : utf8) {
        const auto found = byteToId_.find(static_cast<uint8_t>(byte));
        // One byte without a piece voids the whole scalar, which then takes the unknown-id path.
        if (found == byteToId_.end()) return std::nullopt;
        ids.push_back(found->second);
    }
    return ids;
}

}  // namespace tessaphone
