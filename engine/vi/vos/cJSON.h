#pragma once
// The engine's JSON trees. The text is GBK: a byte of 0x80 or more always
// travels with the byte after it and is never taken for a quote, a backslash
// or an escape. Only '"' and '\' are escaped on output, and the output has no
// whitespace.

namespace _zerva_vi {

enum {
  cJSON_False = 0,
  cJSON_True = 1,
  cJSON_NULL = 2,
  cJSON_Number = 3,
  cJSON_String = 4,
  cJSON_Array = 5,
  cJSON_Object = 6,
};

// Deepest nesting of arrays and objects that parsing and printing accept.
// Deeper text fails cleanly instead of exhausting the stack.
constexpr int kJsonMaxDepth = 512;

struct cJSON {
  cJSON* next;
  cJSON* prev;
  cJSON* child;
  int type;
  char* valuestring;   // string items: GBK bytes, owned
  int valueint;        // numbers: truncated toward zero, saturating; 1 for true
  double valuedouble;
  char* string;        // member name inside an object, owned
};

// The root of the parsed 0-terminated GBK text, or null when it does not parse.
cJSON* cJSON_Parse(const char* value);
// Frees the item, the siblings after it and everything below them.
void cJSON_Delete(cJSON* c);
// A new 0-terminated text freed with CVMem::Deallocate; null on failure.
char* cJSON_PrintUnformatted(const cJSON* item);
// The text a number item prints as, written to out (kJsonNumberRoom bytes,
// no terminating 0); returns its length.
constexpr int kJsonNumberRoom = 400;
int cJSON_FormatNumber(double d, char* out);

int cJSON_GetArraySize(const cJSON* array);
cJSON* cJSON_GetArrayItem(const cJSON* array, unsigned int item);
// First member whose name matches without regard to ASCII letter case.
cJSON* cJSON_GetObjectItem(const cJSON* object, const char* string);

void cJSON_AddItemToArray(cJSON* array, cJSON* item);
void cJSON_AddItemToObject(cJSON* object, const char* string, cJSON* item);

cJSON* cJSON_CreateTrue();
cJSON* cJSON_CreateFalse();
cJSON* cJSON_CreateNumber(double num);
cJSON* cJSON_CreateString(const char* string);
cJSON* cJSON_CreateArray();
cJSON* cJSON_CreateObject();
cJSON* cJSON_CreateDoubleArray(const double* numbers, int count);
cJSON* cJSON_CreateStringArray(const char* const* strings, int count);

}  // namespace _zerva_vi
