#pragma once
// A small, forgiving parser for WML/XML-like markup. It builds a tree of
// elements, attributes, text and comments and stops quietly at the first
// construct it cannot place, returning what it built up to there.
#include "engine/vi/vos/VString.h"

namespace _zerva_vi {

enum {
  WML_NODE_ELEMENT = 0,
  WML_NODE_TEXT = 1,
  WML_NODE_ATTRIBUTE = 2,  // one child: a text node with the value
  WML_NODE_COMMENT = 3,    // also declarations such as <!DOCTYPE ...>
};

enum {
  WML_TOKEN_END = 0,        // end of text, or an unterminated quoted value
  WML_TOKEN_TEXT = 1,       // text outside a tag, or a quoted value inside one
  WML_TOKEN_OPEN = 2,       // '<' that opens a tag
  WML_TOKEN_CLOSE = 3,      // '>'
  WML_TOKEN_EQUALS = 4,     // '='
  WML_TOKEN_NAME = 5,       // a name inside a tag; may begin with '/' or '?'
  WML_TOKEN_EMPTY_END = 6,  // '/>'
  WML_TOKEN_PI_END = 7,     // '?>'
  WML_TOKEN_COMMENT = 8,    // <!-- ... --> or <! ... >
};

struct WmlNode {
  unsigned int kind;
  CVString text;  // element or attribute name, text, or comment content
  WmlNode* next;
  WmlNode* child;
};

struct WmlOpenElement {
  WmlNode* node;
  WmlNode* lastChild;
};

struct WmlContext {
  const unsigned short* text;  // the source, 0-terminated (null when empty)
  int pos;
  int inTag;
  int kind;
  unsigned short* token;  // the current token, 0-terminated
  int tokenLen;
  int tokenCap;
  WmlOpenElement* stack;
  int stackSize;
  int stackCap;
  WmlNode* first;
  WmlNode* last;  // last top-level node
};

// The tree (its first top-level node, further ones as siblings), or null when
// nothing was built. Free it with WmlFreeNode.
WmlNode* WmlParse(const CVString& text);
// Frees node, its children and all its following siblings.
void WmlFreeNode(WmlNode* node);
int WmlIsNotElement(const WmlNode* node);
// A new node; with a parent it becomes the parent's last child. Null when
// memory ran out.
WmlNode* WmlNewNode(WmlNode* parent, unsigned int kind, const CVString& text);
// Reads the next token of ctx into its token buffer and returns its kind. The
// context must start zeroed with text set.
int WmlNextToken(WmlContext* ctx);

}  // namespace _zerva_vi
