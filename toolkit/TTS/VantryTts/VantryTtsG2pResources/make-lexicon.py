#!/usr/bin/env python3
"""Writes vantrytts_en_us_lexicon.tsv.zz from Debian's CMU pronouncing dictionary (festlex-cmu).

Usage: make-lexicon.py [cmudict-0.4.out] [output]

Each dictionary entry becomes one line: the word, then its pronunciation in the IPA letters and
stress marks of the VantryTTS front end (the mark stands right before the stressed vowel), then
the context forms final, unstressed, before a vowel, before a break, clause start and before "ɹ"
where a rule below gives them. The text is written as one raw DEFLATE stream (no zlib or gzip
wrapper). The dictionary's licence is repeated in LICENSE.lexicon beside this script; this output
is a modified form of that dictionary (phone set mapped to IPA, context columns added).
"""
import re
import sys
import zlib

SOURCE = "/usr/share/festival/dicts/cmu/cmudict-0.4.out"

VOWELS = {
    "aa": "ɑː", "ae": "æ", "ah": "ʌ", "ax": "ə", "ao": "ɔː", "aw": "aʊ", "ay": "aɪ", "eh": "ɛ",
    "er": "ɜː", "ey": "eɪ", "ih": "ɪ", "iy": "iː", "ow": "oʊ", "oy": "ɔɪ", "uh": "ʊ", "uw": "uː",
}
CONSONANTS = {
    "b": "b", "ch": "tʃ", "d": "d", "dh": "ð", "f": "f", "g": "ɡ", "hh": "h", "jh": "dʒ", "k": "k",
    "l": "l", "m": "m", "n": "n", "ng": "ŋ", "p": "p", "r": "ɹ", "s": "s", "sh": "ʃ", "t": "t",
    "th": "θ", "v": "v", "w": "w", "y": "j", "z": "z", "zh": "ʒ",
}
# Part-of-speech entries preferred as a word's default form, best first.
POS_ORDER = ["nil", "n", "dt", "j", "v", "vbd", "vbn", "in"]

# Context columns of common function words: final, unstr, vowel, pause, start, rvar.
CONTEXT = {
    "the": ("ðə", "", "ðə", "ðiː", "", "", ""),
    "a": ("ɐ", "ˈeɪ", "ɐ", "", "", "", ""),
    "to": ("tə", "tˈuː", "tə", "tʊ", "", "", ""),
    "of": ("ʌv", "ˈʌv", "əv", "", "", "", ""),
    "and": ("ænd", "", "ənd", "", "", "", ""),
    "at": ("æt", "", "ɐt", "æɾ", "", "", ""),
    "for": ("fɔːɹ", "", "fɚ", "", "", "", ""),
    "there": ("ðɛɹ", "", "ðɚ", "ðɛɹɹ", "", "", ""),
    "you": ("juː", "", "jə", "", "", "", ""),
    "your": ("jʊɹ", "", "jɚ", "", "", "", ""),
    "can": ("kæn", "", "kən", "", "", "", ""),
    "was": ("wʌz", "", "wəz", "", "", "", ""),
    "from": ("fɹʌm", "", "fɹəm", "", "", "", ""),
}

# The dictionary writes contractions without their apostrophe; these are added as written.
CONTRACTIONS = {
    "can't": "kˈænt", "don't": "dˈoʊnt", "won't": "wˈoʊnt", "isn't": "ˈɪzənt", "aren't": "ˈɑːɹnt",
    "wasn't": "wˈʌzənt", "weren't": "wˈɜːnt", "doesn't": "dˈʌzənt", "didn't": "dˈɪdənt",
    "haven't": "hˈævənt", "hasn't": "hˈæzənt", "hadn't": "hˈædənt", "couldn't": "kˈʊdənt",
    "wouldn't": "wˈʊdənt", "shouldn't": "ʃˈʊdənt", "mustn't": "mˈʌsənt", "ain't": "ˈeɪnt",
    "it's": "ɪts", "that's": "ðæts", "what's": "wʌts", "there's": "ðɛɹz", "here's": "hˈɪɹz",
    "he's": "hiːz", "she's": "ʃiːz", "let's": "lˈɛts", "who's": "hˈuːz", "where's": "wˈɛɹz",
    "i'm": "aɪm", "you're": "jʊɹ", "we're": "wɪɹ", "they're": "ðɛɹ",
    "i've": "aɪv", "you've": "juːv", "we've": "wiːv", "they've": "ðeɪv",
    "i'll": "aɪl", "you'll": "juːl", "he'll": "hiːl", "she'll": "ʃiːl", "we'll": "wiːl", "they'll": "ðeɪl",
    "it'll": "ˈɪɾəl", "i'd": "aɪd", "you'd": "juːd", "he'd": "hiːd", "she'd": "ʃiːd", "we'd": "wiːd",
    "they'd": "ðeɪd", "o'clock": "əklˈɑːk",
}

ENTRY = re.compile(r'^\("((?:[^"\\]|\\.)*)" (\S+) \((.*)\)\)\s*$')
SYLLABLE = re.compile(r"\(\(([a-z ]*)\) ([0-9])\)")


def ipa(syllables):
    out = []
    for phones, stress in syllables:
        mark = {"1": "ˈ", "2": "ˌ"}.get(stress, "")
        for phone in phones.split():
            if phone in VOWELS:
                vowel = VOWELS[phone]
                if phone == "er" and not mark:
                    vowel = "ɚ"
                elif phone == "ah" and not mark:
                    vowel = "ə"
                out.append(mark + vowel)
                mark = ""
            else:
                out.append(CONSONANTS[phone])
    return "".join(out)


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else SOURCE
    target = sys.argv[2] if len(sys.argv) > 2 else "vantrytts_en_us_lexicon.tsv.zz"
    best = {}
    with open(source, encoding="latin-1") as lines:
        for line in lines:
            match = ENTRY.match(line)
            if not match:
                continue
            word, pos, body = match.groups()
            if not re.fullmatch(r"[a-z][a-z']*", word):
                continue
            rank = POS_ORDER.index(pos) if pos in POS_ORDER else len(POS_ORDER)
            if word in best and best[word][0] <= rank:
                continue
            best[word] = (rank, ipa(SYLLABLE.findall(body)))
    for word, pron in CONTRACTIONS.items():
        best[word] = (0, pron)
    rows = []
    for word in sorted(best):
        fields = [word] + list(CONTEXT.get(word, (best[word][1],)))
        while len(fields) > 2 and fields[-1] == "":
            fields.pop()
        rows.append("\t".join(fields))
    text = ("\n".join(rows) + "\n").encode("utf-8")
    compressor = zlib.compressobj(9, zlib.DEFLATED, -zlib.MAX_WBITS)
    with open(target, "wb") as out:
        out.write(compressor.compress(text) + compressor.flush())
    print(f"{len(rows)} words, {len(text)} bytes inflated")


if __name__ == "__main__":
    main()
