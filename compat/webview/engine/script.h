// Internal to the web engine: the script value model (numbers, strings, booleans, null,
// undefined as jsValue handles) and the process-wide table of bound native functions
// (webview/wke.h, "Script"). Any thread; the
// store and the table guard themselves. Values belong to the store until the next top-level run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webview/wke.h"

namespace oxla_wke {

jsValue MakeUndefined();
jsValue MakeNull();
jsValue MakeBoolean(bool value);
jsValue MakeNumber(double value);
jsValue MakeString(std::string utf8);

// A handle that is unknown or from before the last clear reads as undefined.
jsType TypeOf(jsValue value);
double ToNumber(jsValue value);  // JavaScript's Number(): "12" -> 12, "x" -> NaN
int ToInt(jsValue value);        // truncated and clamped; NaN -> 0
bool ToBoolean(jsValue value);
// The value as text, owned by the store (valid as long as the value).
const char* ToTempString(jsValue value);
const wchar_t* ToTempStringW(jsValue value);

// Forgets every value made so far: called when a top-level run starts.
void ClearValues();
// The values made from now on can be freed together: a page's call of a native frees its
// arguments and the native's result once its answer is sent.
uint64_t ValueMark();
void FreeValuesSince(uint64_t mark);
size_t StoredValueCount();

// A null function removes the binding. argCount is the declared count; callers may pass any.
void BindFunction(std::string_view name, jsNativeFunction function, unsigned argCount);
jsNativeFunction FindFunction(std::string_view name);

// The names bound so far, sorted.
std::vector<std::string> BoundFunctionNames();

}  // namespace oxla_wke
