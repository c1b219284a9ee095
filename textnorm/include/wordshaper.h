#ifndef WORDSHAPER_H
#define WORDSHAPER_H

/*
 * wordshaper: text normalisation with a C interface.
 *
 * Spoken-to-written ("twenty five dollars" -> "$25") and written-to-spoken ("$25" -> "twenty five
 * dollars") normalisation, the process-wide custom rules of the spoken-to-written direction, and
 * the written-to-spoken path through the compiled grammars (vesk_tn_fst) that the speech-synthesis
 * front ends use.
 *
 * Text arguments are NUL-terminated UTF-8 strings; the library keeps no pointer after a call.
 * Language codes are two bytes, case-sensitive: "en", "de", "es", "fr", "hi", "ja", "zh" (any
 * other code selects English, except in vesk_tn_fst, which then returns NULL). Flags: any
 * non-zero value is on.
 *
 * Every text function returns a newly allocated NUL-terminated UTF-8 string that the caller owns
 * and releases with vesk_free_string, exactly once; or NULL when an argument is NULL or not valid
 * UTF-8 (or, for vesk_tn_fst, the language code is not one of the seven). A text that nothing
 * recognises still gives a string (trimmed or rebuilt); an empty or all-whitespace text gives ""
 * from the sentence functions. An internal failure (out of memory) is logged once and reads as
 * NULL (rule functions: no effect, or 0); it never unwinds into the caller.
 *
 * Every function may be called from any thread at once.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Spoken to written: one English expression. */
char* vesk_normalize(const char* text);
/* Spoken to written, one English expression, with the aviation reading of number words and
 * keep_second (a bare "second" is not read as an ordinal). */
char* vesk_normalize_with_options(const char* text, int32_t aviation, int32_t keep_second);
/* Spoken to written, an English sentence; replacements cover at most 16 tokens. */
char* vesk_normalize_sentence(const char* text);
/* Spoken to written, a sentence in the given language (span limit 16). */
char* vesk_normalize_sentence_lang(const char* text, const char* lang);
/* Spoken to written, an English sentence with options; max_span_tokens 0 means 16. */
char* vesk_normalize_sentence_with_options(const char* text, int32_t aviation,
                                           uint32_t max_span_tokens, int32_t keep_second);

/* Written to spoken through the taggers: one English expression. */
char* vesk_tn_normalize(const char* text);
/* Written to spoken, one expression in the given language. */
char* vesk_tn_normalize_lang(const char* text, const char* lang);
/* Written to spoken, an English sentence (span limit 16). */
char* vesk_tn_normalize_sentence(const char* text);
/* Written to spoken, a sentence in the given language (span limit 16). */
char* vesk_tn_normalize_sentence_lang(const char* text, const char* lang);
/* Written to spoken, an English sentence; a span limit of 0 works as 1. */
char* vesk_tn_normalize_sentence_with_max_span(const char* text, uint32_t max_span_tokens);
/* Written to spoken, a sentence in the given language; a span limit of 0 works as 1. */
char* vesk_tn_normalize_sentence_with_max_span_lang(const char* text, const char* lang,
                                                    uint32_t max_span_tokens);

/* Written to spoken through the compiled grammars of the language ("en", "zh", "ja", "fr", "es",
 * "de", "hi" only; NULL for any other code). The first call for a language loads its grammars. */
char* vesk_tn_fst(const char* text, const char* lang);

/* Custom rules of the spoken-to-written direction (process-wide, matched case-insensitively
 * against a whole span). Adding a rule for an existing spoken form replaces its written form. */
void vesk_add_rule(const char* spoken, const char* written);
/* 1 when at least one rule was removed, else 0. */
int32_t vesk_remove_rule(const char* spoken);
void vesk_clear_rules(void);
uint32_t vesk_rule_count(void);

/* Releases a string returned by a text function; NULL is ignored. */
void vesk_free_string(char* text);

/* The library's version, "0.3.0": a static string, never released. */
const char* vesk_version(void);

#ifdef __cplusplus
}
#endif

#endif /* WORDSHAPER_H */
