// Conversions between the value classes in EAX and ST(0). Widths and
// precision within one class are applied by loads and stores.
#include "compiler/code_generation.h"
#include "compiler/messages.h"

namespace {

void Narrow(TOstirLines& list, const TDataType* type) {
  if (type->Kind != TTypeKind::Integer) return;
  if (type->Size == 1) list.push_back(type->Signed ? "movsx eax,al" : "movzx eax,al");
  if (type->Size == 2) list.push_back(type->Signed ? "movsx eax,ax" : "movzx eax,ax");
}

// ST(0) to EAX, rounding toward zero under a temporary control word. An
// unsigned 32-bit target goes through a 64-bit store so that values from
// 2^31 up keep their bits.
void Truncate(TOstirLines& list, const TDataType* to) {
  const bool wide = to->Kind == TTypeKind::Integer && to->Size == 4 && !to->Signed;
  if (wide) {
    list.insert(list.end(), {"sub esp,8", "fstcw word ptr [esp-8]", "mov ax,word ptr [esp-8]", "or ax,0x0c00",
                             "mov word ptr [esp-4],ax", "fldcw word ptr [esp-4]", "fistp qword ptr [esp]",
                             "fldcw word ptr [esp-8]", "pop eax", "add esp,4"});
    return;
  }
  list.insert(list.end(), {"push eax", "fstcw word ptr [esp-8]", "mov ax,word ptr [esp-8]", "or ax,0x0c00",
                           "mov word ptr [esp-4],ax", "fldcw word ptr [esp-4]", "fistp dword ptr [esp]",
                           "fldcw word ptr [esp-8]", "pop eax"});
}

void ToBoolean(TOstirLines& list) { list.insert(list.end(), {"test eax,eax", "setnz al", "neg al", "sbb eax,eax"}); }

}  // namespace

TDataType* OstirGenerateConversion(TOstirCompileContext& context, TOstirLines& list, const TDataType* from,
                                   TDataType* to, int32_t line, int32_t column) {
  if (!from || !to) OstirSyntaxError(context, "Syntax error", line, column);
  const TTypeKind f = from->Kind;
  const TTypeKind t = to->Kind;
  if (f == t) return to;
  if (f == TTypeKind::Integer && t == TTypeKind::Boolean) {
    ToBoolean(list);
  } else if (f == TTypeKind::Integer && t == TTypeKind::Float) {
    Narrow(list, from);
    if (from->Size == 4 && !from->Signed) {
      // Read as a 64-bit integer with a zero high half: values from 2^31 up
      // stay positive.
      list.insert(list.end(), {"push dword 0", "push eax", "fild qword ptr [esp]", "add esp,8"});
    } else {
      list.insert(list.end(), {"push eax", "fild dword ptr [esp]", "pop eax"});
    }
  } else if (f == TTypeKind::Integer && (t == TTypeKind::Pointer || t == TTypeKind::Function)) {
  } else if (f == TTypeKind::Boolean && t == TTypeKind::Integer) {
    list.push_back("and eax,1");
  } else if (f == TTypeKind::Boolean && t == TTypeKind::Float) {
    list.insert(list.end(), {"and eax,1", "push eax", "fild dword ptr [esp]", "pop eax"});
  } else if (f == TTypeKind::Float && t == TTypeKind::Integer) {
    Truncate(list, to);
    Narrow(list, to);
  } else if (f == TTypeKind::Float && t == TTypeKind::Boolean) {
    Truncate(list, to);
    ToBoolean(list);
  } else if ((f == TTypeKind::Pointer || f == TTypeKind::Function) && t == TTypeKind::Integer) {
    Narrow(list, to);
  } else if ((f == TTypeKind::Pointer && t == TTypeKind::Function) ||
             (f == TTypeKind::Function && t == TTypeKind::Pointer)) {
  } else {
    OstirSyntaxError(context, "Syntax error", line, column);
  }
  return to;
}
