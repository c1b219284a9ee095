#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// A reader of the part of a SentencePiece model file (Protocol Buffers wire format) that the
/// unigram tokenizer needs: the piece records and the trainer's byte-fallback switch. Everything
/// else (normaliser, the rest of the trainer settings, unknown fields) is skipped by wire type.
///
/// Varints are read up to 10 bytes (the tenth gives bit 63 only); a length or type number that does
/// not fit a signed 64-bit integer is `invalidData`. Wire types 3, 4, 6 and 7 are `invalidData` at
/// every level; anything reaching past its enclosing span is `unexpectedEnd`; a piece text that is not
/// UTF-8 is `invalidUtf8`. The first error stops the parse.
struct SentencePieceProto {
    /// The kind of a piece, with the file's numbers. Any other number reads as `normal`.
    enum class PieceType : int64_t { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };

    struct Piece {
        std::string piece;                   ///< "" when the record has none
        float score = 0;                     ///< 0 when the record has none
        PieceType type = PieceType::normal;  ///< `normal` when the record has none
    };

    struct Model {
        std::vector<Piece> pieces;  ///< file order; the position is the token id
        bool byteFallback = false;
    };

    /// The reader's errors. The cases carry no text; `what()` is the case name.
    class ParseError : public Error {
    public:
        enum class Kind { invalidData, unexpectedEnd, invalidUtf8 };
        static ParseError invalidData();
        static ParseError unexpectedEnd();
        static ParseError invalidUtf8();
        Kind kind() const { return kind_; }

    private:
        ParseError(Kind kind, std::string name);
        Kind kind_;
    };

    /// Reads a whole model file. An empty file is a model with no pieces and byte fallback off.
    static Model parseModel(std::span<const uint8_t> bytes);

private:
    static uint64_t readVarint(std::span<const uint8_t> bytes, std::size_t count, std::size_t& offset);
    static Piece parsePiece(std::span<const uint8_t> bytes, std::size_t start, std::size_t end);
    /// The last field-35 value of one trainer settings block; false when there is none.
    static bool parseByteFallback(std::span<const uint8_t> bytes, std::size_t start, std::size_t end,
                                  bool& found);
};

}  // namespace tessaphone
