// Abstract coverage keys: what a step's screen looks like and what an action
// acted on, in terms that ignore free text and coordinates, so that a counter
// going from 3 to 4 or a list scrolled by a pixel is still the same state.
//
//   std::string state = StateKey("cart", tree);   // "cart 9f2c41d07a3be815"
//   std::string target = TargetKey("Tap", ElementAt(tree, {120, 40}), "");
//                                                  // "Tap button#checkout"
//
// A state key is the screen name, a space, and 16 hex digits hashing the
// visible elements (positive width and height) in tree order: each one's
// class, its resource id with every run of digits read as one "*" (generated
// row ids such as remove-17 and remove-18 are one kind of row), and whether
// it is clickable. The keys are recorded in run traces and compared across
// runs, so their form is fixed.
//
// Everything here is a pure function of its arguments.
#pragma once

#include <string>
#include <string_view>

#include "hierarchy/tree.h"

namespace marrowtide::hierarchy {

// "<screen> <16 hex digits>"; just the digits when the screen name is empty.
// A missing tree hashes like one with no visible element.
std::string StateKey(std::string_view screen, const Tree* tree);

// class, then "#" and the resource id (digit runs as "*") when it has one:
// "button#remove-*", "input#new-todo", "li".
std::string ElementKey(const Element& e);

// The element a touch at p lands on, as far as the hierarchy tells: the last
// clickable element in tree order whose bounds contain p (the innermost
// one), else the last visible element containing p, else nullptr.
const Element* ElementAt(const Tree* tree, Point p);

// The abstract target of an action: its kind, then a space and the
// ElementKey of the element it acts on, or for a key press the key:
// "Tap button#add", "InputText input#new-todo", "PressKey enter", "Wait".
// A kind without element (or key) is the kind alone.
std::string TargetKey(std::string_view kind, const Element* on, std::string_view key);

}  // namespace marrowtide::hierarchy
