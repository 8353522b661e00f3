/*
 * Tests the WML parser. WmlParse turns markup into a tree of WmlNode linked by child and next,
 * WmlNextToken is the tokenizer beneath it, and WmlFreeNode releases a whole tree. Dump flattens a
 * tree into one line so each expected structure fits in a case: elements appear as name(children),
 * text in quotes, attributes as @name=value with the value taken from the attribute's child chain,
 * and other kinds prefixed with '!'. ParseDump parses, dumps and frees in one step, and prints
 * <null> when no tree comes back.
 */
#include "engine/vi/vos/VWml.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/vi/vos/VMem.h"

using namespace _zerva_vi;

namespace {

std::string Ascii(const CVString& s) {
  std::string r;
  for (int i = 0; i < s.GetLength(); ++i) r += static_cast<char>(s[i]);
  return r;
}

// Each byte becomes one 16-bit unit.
CVString Text(const std::string& ascii) {
  std::u16string units(ascii.begin(), ascii.end());  // appending unit by unit would be quadratic
  return CVString(units.c_str());
}

// element(children), "text", @attr=value, !comment; siblings joined by ','.
std::string Dump(const WmlNode* n) {
  std::string r;
  for (; n; n = n->next) {
    if (!r.empty()) r += ",";
    switch (n->kind) {
      case WML_NODE_ELEMENT:
        r += Ascii(n->text);
        if (n->child) r += "(" + Dump(n->child) + ")";
        break;
      case WML_NODE_TEXT: r += "\"" + Ascii(n->text) + "\""; break;
      // An attribute's value is dumped from its child chain, so an empty value shows as nothing,
      // as in @href=.
      case WML_NODE_ATTRIBUTE: r += "@" + Ascii(n->text) + "=" + Dump(n->child); break;
      default: r += "!" + Ascii(n->text); break;
    }
  }
  return r;
}

std::string ParseDump(const std::string& markup) {
  WmlNode* tree = WmlParse(Text(markup));
  std::string r = tree ? Dump(tree) : "<null>";
  WmlFreeNode(tree);
  return r;
}

}  // namespace

TEST(Wml, Trees) {
  // Text drops its leading blanks but keeps trailing ones before a tag, as in "hello  ". End tags
  // match names ignoring case, as </WML> shows, and unquoted attribute values are accepted. A
  // mismatched end tag, an unterminated value or an open comment stops the parse with the tree
  // built so far, so "<a><b></a><c/>" yields a(b) and c is never added.
  struct Case {
    const char* markup;
    const char* tree;
  } cases[] = {
      {"", "<null>"},
      {"  \t\n", "<null>"},
      {"<wml><card><go href='http://10.0.0.1/a?b=1'/></card></wml>",
       "wml(card(go(@href=\"http://10.0.0.1/a?b=1\")))"},
      {"<wml><card id=main></card></WML>", "wml(card(@id=\"main\"))"},
      {"<!DOCTYPE wml PUBLIC \"x\"><?xml version=\"1.0\"?><wml/>",
       "!DOCTYPE wml PUBLIC \"x\",?xml(@version=\"1.0\"),wml"},
      {"<a/><!-- note <b> --><b>x</b>", "a,! note <b> ,b(\"x\")"},
      {"<a>  hello  <b/>  world</a>", "a(\"hello  \",b,\"world\")"},
      {"<a>= > / ?</a>", "a(\"= > / ?\")"},
      // Failures end the parse and keep what was built.
      {"<a><b></a><c/>", "a(b)"},
      {"<a href><b/>", "a(@href=)"},
      {"<a x='1><b/>", "a(@x=)"},
      {"<a><!-- open", "a"},
      {"</a>", "<null>"},
      {"<a \"v\">", "a"},
      {"<a =x>", "a"},
      {"<a/>?>", "a,\"?>\""},
      {"<a></a>>", "a,\">\""},
      {"<a>text", "a(\"text\")"},
      {"<!decl", "!decl"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDump(c.markup), c.tree) << c.markup;
}

TEST(Wml, Tokens) {
  CVString src = Text("<?x a = 'q' ?><!--c--><!d>t <b/>");
  WmlContext ctx = {};
  ctx.text = src.GetData();
  // A processing instruction's name keeps its '?', and its closing "?>" is PI_END. Comments and
  // declarations both come out as COMMENT with their markers removed. Once the input is used up,
  // END is returned again.
  const int expected[] = {WML_TOKEN_OPEN, WML_TOKEN_NAME,    WML_TOKEN_NAME,    WML_TOKEN_EQUALS,
                          WML_TOKEN_TEXT, WML_TOKEN_PI_END,  WML_TOKEN_COMMENT, WML_TOKEN_COMMENT,
                          WML_TOKEN_TEXT, WML_TOKEN_OPEN,    WML_TOKEN_NAME,    WML_TOKEN_EMPTY_END,
                          WML_TOKEN_END,  WML_TOKEN_END};
  const char* texts[] = {"", "?x", "a", "", "q", "", "c", "d", "t ", "", "b", "", "", ""};
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
    EXPECT_EQ(WmlNextToken(&ctx), expected[i]) << i;
    // A tokenLen of 0 means the token carries no text.
    EXPECT_EQ(ctx.tokenLen ? Ascii(CVString(ctx.token)) : std::string(), texts[i]) << i;
  }
  // Once tokenizing ends, the caller frees the token buffer the context holds.
  CVMem::Deallocate(ctx.token);
}

TEST(Wml, LongTokensAndDeepNesting) {
  std::string longName(5000, 'n');
  // A 5000-unit name and a 3000-unit value come back whole.
  EXPECT_EQ(ParseDump("<" + longName + " v='" + std::string(3000, 'v') + "'/>"),
            longName + "(@v=\"" + std::string(3000, 'v') + "\")");

  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  WmlNode* tree = WmlParse(Text(deep));
  int depth = 0;
  // Walks the first-child chain. Each unclosed "<a>" nests one level deeper.
  for (WmlNode* n = tree; n; n = n->child) ++depth;
  EXPECT_EQ(depth, 200000);
  WmlFreeNode(tree);  // must not recurse
}

TEST(Wml, NewNodeAndKinds) {
  WmlNode* root = WmlNewNode(nullptr, WML_NODE_ELEMENT, CVString(u"card"));
  // Giving a parent appends the new node after that parent's existing children, as the dump order
  // shows.
  WmlNewNode(root, WML_NODE_TEXT, CVString(u"a"));
  WmlNewNode(root, WML_NODE_COMMENT, CVString(u"b"));
  EXPECT_EQ(Dump(root), "card(\"a\",!b)");
  // WmlIsNotElement gives 0 for an element and 1 for a text node.
  EXPECT_EQ(WmlIsNotElement(root), 0);
  EXPECT_EQ(WmlIsNotElement(root->child), 1);
  WmlFreeNode(root);
}
