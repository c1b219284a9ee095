/*
 * get builds the grammar at most once through call_once, keeping either the grammar or the load
 * error (which it logs) and then returning the stored pointer, which is null after a failed load.
 */
#include "textnorm/fst/GrammarHolder.hpp"

#include "platform/log/SystemLogger.hpp"

namespace wordshaper::fst {

GrammarHolder::GrammarHolder(std::string name, std::string_view member)
    : name_(std::move(name)), member_(member) {}

const Grammar* GrammarHolder::get() {
    std::call_once(once_, [this] {
        ++builds_;
        LoadResult loaded = load_gz(member_);
        if (loaded.grammar) {
            grammar_ = std::move(loaded.grammar);
            return;
        }
        error_ = std::move(loaded.error);
        const platform::log::SystemLogger logger("com.tessaphone.wordshaper", "Grammars");
        logger.log(platform::log::LogType::error, name_ + ": " + error_);
    });
    return grammar_.get();
}

}  // namespace wordshaper::fst
