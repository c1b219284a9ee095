/*
 * Reads the embedding tables and a voice's conditioning from safetensors files and checks their
 * shapes against the model constants. load and loadVoice only pull named tensors, so a tensor of
 * the wrong size passes them. validate (multilingual) or Nano::validate must follow before any row
 * is read, and both end in the shared validateVoice.
 */
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include "toolkit/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"

namespace tessaphone {

namespace C = ChatterboxConstants;

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    ChatterboxTables tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const SafetensorsFile file(voiceURL);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    voice.embedding = file.table("embedding").values;
    return voice;
}

// Every condition feeds one flag, so any mismatch gives the single "voice dimensions mismatch"
// error. Example: 150 prompt tokens need exactly 300 mel rows of 80 values, within the 1000-row
// bucket; 501 tokens would need 1002 rows and fail.
void ChatterboxTables::validateVoice(const Voice& voice, int64_t hiddenSize) {
    bool good = voice.condEmb.cols == hiddenSize && voice.promptFeat.cols == C::melChannels &&
                voice.promptFeat.rows <= C::melFrameBucket &&
                voice.promptFeat.rows == 2 * static_cast<int64_t>(voice.promptTokens.size()) &&
                static_cast<int64_t>(voice.embedding.size()) == C::speakerEmbeddingSize;
    // A prompt token outside the speech vocabulary would reach the flow model as an id it has no row for.
    for (int32_t token : voice.promptTokens) good = good && token >= 0 && token < C::speechVocabSize;
    if (!good) throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

// Row counts are lower bounds: a table may be longer than the vocabulary or window, but every id
// or position the model can use must have a row.
void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice) {
    const bool good = tables.textEmb.cols == C::hiddenSize && tables.speechEmb.cols == C::hiddenSize &&
                      tables.textPos.cols == C::hiddenSize && tables.speechPos.cols == C::hiddenSize &&
                      tables.textEmb.rows >= C::textVocabSize && tables.speechEmb.rows >= C::outputVocabSize &&
                      tables.textPos.rows >= C::prefillLength && tables.speechPos.rows >= C::maxContext;
    if (!good) throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    validateVoice(voice, C::hiddenSize);
}

ChatterboxTables::Nano ChatterboxTables::Nano::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    Nano tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    return tables;
}

// These literals equal ChatterboxNanoConstants hiddenSize, textVocabSize and outputVocabSize.
void ChatterboxTables::Nano::validate(const Nano& tables, const Voice& voice) {
    const bool good = tables.textEmb.cols == 768 && tables.speechEmb.cols == 768 && tables.textEmb.rows >= 50276 &&
                      tables.speechEmb.rows >= 6563;
    if (!good) throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    validateVoice(voice, 768);
}

}  // namespace tessaphone
