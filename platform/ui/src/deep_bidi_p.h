// A guard in front of FriBidi for text that Pango lays out: the kit's own layouts and the labels GTK draws
// for us (tooltips, menu items).
//
// FriBidi 1.0.8 (Debian 12's, the only one the distribution has) reads memory it never wrote and writes
// outside its stack (a crash, in a GTK tooltip even without sanitizers) when the explicit embeddings of a
// paragraph overflow the bidi algorithm's depth limit (125 levels) with isolates about: a Hebrew word
// followed by "\u202a\u2067\u0661\u2069 " 63 times is enough, and a server's answer or error message can
// hold any such sequence. Remove this guard once every supported distribution ships a FriBidi whose
// explicit-level pass keeps to its stack at that limit.
#pragma once

#include <string>

namespace qv::ui::detail {

// How many explicit controls may be open at once in one paragraph before it is flattened: each opens at
// most two levels, so the paragraph stays well below the limit of 125.
inline constexpr int kDeepestBidiNesting = 60;

// In each paragraph of `text`, as Pango cuts a text into paragraphs (at "\n", "\r" and U+2029), in which
// the embedding, override and isolate controls (U+202A-U+202E, U+2066-U+2069) open at some point reach
// kDeepestBidiNesting at once, replaces every one of those controls with U+2060 WORD JOINER: the same three
// bytes, so every offset into the text still holds, with no bidi effect and no break of its own. Controls
// open as the bidi algorithm matches them (a PDF closes no isolate, a PDI closes what opened inside its
// isolate), and closers with nothing to close are ignored. Other paragraphs are left as they are. Returns
// whether anything was replaced. A text with fewer openers than the bound costs one search for the byte
// 0xE2 that all of them start with.
bool flatten_deep_bidi(std::string& text);

}  // namespace qv::ui::detail
