/*
 * Turns markup of 16-bit units into a tree of WmlNode in two layers. WmlNextToken scans the source
 * into one reusable token buffer, and WmlParse drives it, attaching each node under the innermost
 * open element (kept on a growable stack) or to the top-level list. Attributes become children of
 * their element, ahead of its content, each holding one text child with the value. WmlFreeNode
 * releases a tree without recursion, and WmlNewNode builds one by hand.
 */
#include "engine/vi/vos/VWml.h"

#include <cstring>

#include "engine/vi/vos/VMem.h"

namespace _zerva_vi {

namespace {

inline bool IsBlank(unsigned short u) { return (u >= 0x09 && u <= 0x0D) || u == 0x20; }

inline bool IsNameUnit(unsigned short u) {
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
         u == ':' || u == '_';
}

bool AppendUnit(WmlContext* c, unsigned short u) {
  // Grows while two units are still free, so the unit and the 0 terminator always fit: capacity 0
  // becomes 10 units (20 bytes), then 20, 40 and so on. On failure c->token is left as it was.
  if (c->tokenLen >= c->tokenCap - 2) {
    int cap = c->tokenCap ? c->tokenCap * 2 : 10;
    void* p = CVMem::Reallocate(c->token, static_cast<unsigned>(cap) * 2u);
    if (!p) return false;
    c->token = static_cast<unsigned short*>(p);
    c->tokenCap = cap;
  }
  c->token[c->tokenLen++] = u;
  c->token[c->tokenLen] = 0;
  return true;
}

int Finish(WmlContext* c, int kind) {
  c->kind = kind;
  return kind;
}

void Attach(WmlContext* c, WmlNode* node) {
  // Children go after the innermost open element's last child, which the stack entry tracks, so
  // appending never walks the sibling list.
  if (c->stackSize > 0) {
    WmlOpenElement& top = c->stack[c->stackSize - 1];
    if (top.lastChild) {
      top.lastChild->next = node;
    } else {
      top.node->child = node;
    }
    top.lastChild = node;
  } else {
    if (c->last) {
      c->last->next = node;
    } else {
      c->first = node;
    }
    c->last = node;
  }
}

bool Push(WmlContext* c, WmlNode* node) {
  if (c->stackSize == c->stackCap) {
    // Doubling keeps deeply nested markup linear.
    int cap = c->stackCap ? c->stackCap * 2 : 10;
    void* p = CVMem::Reallocate(c->stack, static_cast<unsigned>(cap * sizeof(WmlOpenElement)));
    if (!p) return false;
    c->stack = static_cast<WmlOpenElement*>(p);
    c->stackCap = cap;
  }
  c->stack[c->stackSize++] = WmlOpenElement{node, nullptr};
  return true;
}

WmlNode* MakeNode(unsigned int kind, const unsigned short* text) {
  WmlNode* n = VNew<WmlNode>(1, __FILE__, __LINE__);
  if (!n) return nullptr;
  n->kind = kind;
  if (text && *text) n->text = text;
  return n;
}

const unsigned short* TokenText(const WmlContext* c) { return c->tokenLen ? c->token : nullptr; }

}  // namespace

int WmlNextToken(WmlContext* c) {
  c->tokenLen = 0;
  if (c->token) c->token[0] = 0;
  const unsigned short* s = c->text;
  if (!s) return Finish(c, WML_TOKEN_END);
  while (IsBlank(s[c->pos])) ++c->pos;
  unsigned short u = s[c->pos];
  if (u == 0) return Finish(c, WML_TOKEN_END);

  if (u == '<' && s[c->pos + 1] == '!') {
    // The comment body excludes "<!--" and "-->"; a comment that is never closed ends the token
    // stream.
    if (s[c->pos + 2] == '-' && s[c->pos + 3] == '-') {
      c->pos += 4;
      while (true) {
        unsigned short v = s[c->pos];
        if (v == 0) return Finish(c, WML_TOKEN_END);
        if (v == '-' && s[c->pos + 1] == '-' && s[c->pos + 2] == '>') {
          c->pos += 3;
          return Finish(c, WML_TOKEN_COMMENT);
        }
        if (!AppendUnit(c, v)) return Finish(c, WML_TOKEN_END);
        ++c->pos;
      }
    }
    c->pos += 2;
    while (s[c->pos] && s[c->pos] != '>') {
      if (!AppendUnit(c, s[c->pos])) return Finish(c, WML_TOKEN_END);
      ++c->pos;
    }
    // The '>' is consumed only when present, so a declaration cut off by the end of the source
    // still comes out as a comment.
    if (s[c->pos] == '>') ++c->pos;
    return Finish(c, WML_TOKEN_COMMENT);
  }

  if (!c->inTag) {
    if (u == '<') {
      ++c->pos;
      c->inTag = 1;
      return Finish(c, WML_TOKEN_OPEN);
    }
    while (s[c->pos] && s[c->pos] != '<') {
      if (!AppendUnit(c, s[c->pos])) return Finish(c, WML_TOKEN_END);
      ++c->pos;
    }
    return Finish(c, WML_TOKEN_TEXT);
  }

  switch (u) {
    case '>':
      ++c->pos;
      c->inTag = 0;
      return Finish(c, WML_TOKEN_CLOSE);
    case '=':
      ++c->pos;
      return Finish(c, WML_TOKEN_EQUALS);
    case '/':
    case '?':
      if (s[c->pos + 1] == '>') {
        c->pos += 2;
        c->inTag = 0;
        return Finish(c, u == '/' ? WML_TOKEN_EMPTY_END : WML_TOKEN_PI_END);
      }
      break;
    case '"':
    case '\'':
      ++c->pos;
      // Only the opening quote kind ends the value, so the other kind may appear inside it.
      while (s[c->pos] != u) {
        if (s[c->pos] == 0 || !AppendUnit(c, s[c->pos])) return Finish(c, WML_TOKEN_END);
        ++c->pos;
      }
      ++c->pos;
      return Finish(c, WML_TOKEN_TEXT);
    default:
      break;
  }
  // A name: its first unit is anything, so closing tags and processing
  // instructions come out as "/name" and "?name".
  if (!AppendUnit(c, u)) return Finish(c, WML_TOKEN_END);
  ++c->pos;
  while (IsNameUnit(s[c->pos])) {
    if (!AppendUnit(c, s[c->pos])) return Finish(c, WML_TOKEN_END);
    ++c->pos;
  }
  return Finish(c, WML_TOKEN_NAME);
}

WmlNode* WmlParse(const CVString& text) {
  WmlContext c;
  std::memset(&c, 0, sizeof(c));
  c.text = text.GetData();

  bool go = true;
  int kind = WmlNextToken(&c);
  // Each case reads the extra tokens it needs. Once go is false the loop reads nothing further,
  // and the tree built so far is returned.
  while (go && kind != WML_TOKEN_END) {
    switch (kind) {
      case WML_TOKEN_TEXT: {
        // A quoted value with no attribute name before it.
        if (c.inTag) {
          go = false;
          break;
        }
        WmlNode* n = MakeNode(WML_NODE_TEXT, TokenText(&c));
        if (!n) {
          go = false;
          break;
        }
        Attach(&c, n);
        break;
      }
      case WML_TOKEN_OPEN: {
        if (WmlNextToken(&c) != WML_TOKEN_NAME) {
          go = false;
          break;
        }
        // A closing tag must name the innermost open element, compared case-insensitively, and end
        // with '>'. "</A>" after <a> pops it; anything else stops parsing.
        if (c.token[0] == '/') {
          if (c.stackSize == 0 || WideStrICmp(c.token + 1, c.stack[c.stackSize - 1].node->text.GetData()) != 0 ||
              WmlNextToken(&c) != WML_TOKEN_CLOSE) {
            go = false;
            break;
          }
          --c.stackSize;
          break;
        }
        WmlNode* n = MakeNode(WML_NODE_ELEMENT, TokenText(&c));
        if (!n) {
          go = false;
          break;
        }
        Attach(&c, n);
        // The element stays on the stack after its opening '>' until a matching closing tag or
        // '/>' pops it, or '?>' for a "?name" element.
        if (!Push(&c, n)) go = false;
        break;
      }
      // The '>' that ends an opening tag; the element is already open, so nothing changes.
      case WML_TOKEN_CLOSE:
        if (c.stackSize == 0) go = false;
        break;
      case WML_TOKEN_NAME: {
        WmlNode* attr = MakeNode(WML_NODE_ATTRIBUTE, TokenText(&c));
        if (!attr) {
          go = false;
          break;
        }
        // Attached under the element just pushed, since it is the innermost open one.
        Attach(&c, attr);
        if (WmlNextToken(&c) != WML_TOKEN_EQUALS) {
          go = false;
          break;
        }
        int v = WmlNextToken(&c);
        if (v != WML_TOKEN_TEXT && v != WML_TOKEN_NAME) {
          go = false;
          break;
        }
        WmlNode* value = MakeNode(WML_NODE_TEXT, TokenText(&c));
        if (!value) {
          go = false;
          break;
        }
        attr->child = value;
        break;
      }
      case WML_TOKEN_EMPTY_END:
        if (c.stackSize == 0) {
          go = false;
          break;
        }
        --c.stackSize;
        break;
      case WML_TOKEN_PI_END:
        // Only a "?name" element such as "<?xml" may be closed by '?>'.
        if (c.stackSize == 0 || c.stack[c.stackSize - 1].node->text[0] != '?') {
          go = false;
          break;
        }
        --c.stackSize;
        break;
      case WML_TOKEN_COMMENT: {
        WmlNode* n = MakeNode(WML_NODE_COMMENT, TokenText(&c));
        if (!n) {
          go = false;
          break;
        }
        Attach(&c, n);
        break;
      }
      default:
        go = false;
        break;
    }
    if (go) kind = WmlNextToken(&c);
  }
  // Only the scratch buffers are freed; every node created is linked into the returned tree.
  CVMem::Deallocate(c.token);
  CVMem::Deallocate(c.stack);
  return c.first;
}

void WmlFreeNode(WmlNode* node) {
  // Children are spliced in front of the remaining siblings: no recursion,
  // however deep the markup nests.
  while (node) {
    // Example: A with children B and C and next sibling D becomes A, B, C, D, so A can be deleted
    // and the walk goes on to B.
    if (node->child) {
      WmlNode* last = node->child;
      while (last->next) last = last->next;
      last->next = node->next;
      node->next = node->child;
      node->child = nullptr;
    }
    WmlNode* next = node->next;
    VDelete(node);
    node = next;
  }
}

// Returns 1 for null as well as for any kind other than an element.
int WmlIsNotElement(const WmlNode* node) { return (!node || node->kind != WML_NODE_ELEMENT) ? 1 : 0; }

WmlNode* WmlNewNode(WmlNode* parent, unsigned int kind, const CVString& text) {
  WmlNode* n = MakeNode(kind, text.GetData());
  if (n && parent) {
    if (!parent->child) {
      parent->child = n;
    } else {
      // Walks the whole child list, so adding n children this way costs O(n²).
      WmlNode* last = parent->child;
      while (last->next) last = last->next;
      last->next = n;
    }
  }
  return n;
}

}  // namespace _zerva_vi
