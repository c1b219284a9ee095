#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaphone {

/// A unigram SentencePiece tokenizer built from one model file (SentencePieceProto). There is no
/// normaliser: the text gets a leading "▁" and each space U+0020 becomes "▁"; nothing else changes.
/// Encoding is a Viterbi search over the pieces' scores (strictly better replaces, so ties go to
/// the longest piece); a scalar no piece covers scores `unknownScore` and becomes its byte pieces
/// (byte fallback) or one `unknownId` per run of such scalars. Ill-formed UTF-8 in the text reads
/// as U+FFFD. Immutable once built; safe to use from many threads.
class SentencePieceTokenizer {
public:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    using PieceTable = std::unordered_map<std::string, int64_t, StringHash, std::equal_to<>>;

    /// Parses the model file and builds the tables; throws SentencePieceProto::ParseError unchanged.
    explicit SentencePieceTokenizer(std::span<const uint8_t> modelData);

    /// The token ids of the text; none for the empty text. Never fails.
    std::vector<int64_t> encode(std::string_view text) const;

    /// One score per piece id (user-defined pieces score 0.1 × (UTF-8 bytes − 1)).
    const std::vector<float>& scores() const { return scores_; }
    /// The text of every normal and user-defined piece to its id.
    const PieceTable& pieceToId() const { return pieceToId_; }
    /// The longest normal or user-defined piece, in Unicode scalars; 0 when there is none.
    int64_t maxPieceLength() const { return maxPieceLength_; }
    /// Byte value to the id of its "<0xHH>" piece; empty unless the file switches byte fallback on.
    const std::unordered_map<uint8_t, int64_t>& byteToId() const { return byteToId_; }
    /// The first piece of type `unknown`, if any.
    std::optional<int64_t> unknownId() const { return unknownId_; }
    /// The score of a span no piece covers: the lowest normal score − 10 (−10 without normal pieces).
    float unknownScore() const { return unknownScore_; }

private:
    std::vector<int64_t> viterbiDecode(std::u32string_view scalars, const std::string& text,
                                       const std::vector<std::size_t>& byteOffsets) const;
    /// The ids of the scalar's UTF-8 bytes' pieces, or nothing when one of them has none.
    std::optional<std::vector<int64_t>> byteFallbackIds(std::string_view utf8) const;

    std::vector<float> scores_;
    PieceTable pieceToId_;
    int64_t maxPieceLength_ = 0;
    std::unordered_map<uint8_t, int64_t> byteToId_;
    std::optional<int64_t> unknownId_;
    float unknownScore_ = -10;
};

}  // namespace tessaphone
