#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// The character tags of the segmentation model; per-state tables are indexed by the value.
enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

/// The log-probabilities of the segmentation model, read from and written to
/// "jieba_hmm_start.bin", "jieba_hmm_trans.bin" and "jieba_hmm_emit.bin" (little-endian floats).
class MandarinJiebaHmmTables {
public:
    using Row = std::array<double, 4>;

    class LoadError : public Error {
    public:
        enum class Kind { truncated, wrongSize };
        /// "Jieba HMM table <name> is truncated"
        static LoadError truncated(std::string name);
        /// "Jieba HMM table <name> has size <actual> bytes, expected <expected>"
        static LoadError wrongSize(std::string name, int64_t expected, int64_t actual);
        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }

    private:
        LoadError(Kind kind, std::string message, std::string name)
            : Error(std::move(message)), kind_(kind), name_(std::move(name)) {}
        Kind kind_;
        std::string name_;
    };

    struct Images {
        std::string start;
        std::string trans;
        std::string emit;
    };

    /// Emission log-probability of every state for a character the table lacks.
    static constexpr double unknownCharLogProb = -3.14e38;

    MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, std::unordered_map<std::string, Row> emit);
    /// Parses the three file images; throws LoadError.
    static MandarinJiebaHmmTables parse(std::string_view startData, std::string_view transData,
                                        std::string_view emitData);
    /// Reads the three files of the folder in order; file errors pass through.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);
    /// The three file images (emission records sorted by code point; values narrowed to float).
    Images encoded() const;

    const Row& start() const { return start_; }
    const std::array<Row, 4>& trans() const { return trans_; }
    const std::unordered_map<std::string, Row>& emit() const { return emit_; }

private:
    Row start_;
    std::array<Row, 4> trans_;
    std::unordered_map<std::string, Row> emit_;
};

/// Splits a run of characters no dictionary phrase covers into words (Viterbi over the tags).
class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}
    /// The words of the text, in order; they concatenate back to the text.
    std::vector<std::string> segment(std::string_view text) const;
    /// The same for text already split into Characters.
    std::vector<std::string> segment(const std::vector<std::string_view>& characters) const;
    const MandarinJiebaHmmTables& tables() const { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace tessaphone
