Main:
  push ebp
  mov ebp, esp
  sub esp, 16
  xor ecx, ecx
OuterLoop:
  mov eax, ecx
  and eax, 3
  jmp dword [JumpTable + eax*4]
Case0:
  call Square
  jmp CaseDone
Case1:
  lea edx, [Buffer + ecx*4]
  mov [edx], ecx
  jmp CaseDone
Case2:
  mov esi, Message
  call Length
  add [Total], eax
  jmp CaseDone
Case3:
  mov eax, [Table + 8]
  imul eax, eax, 3
  cmp eax, 1000
  jg Later
  times 140 nop
Later:
  mov [Total + 4], eax
CaseDone:
  inc ecx
  cmp ecx, 40
  jl OuterLoop
  mov eax, [Total]
  mov esp, ebp
  pop ebp
  ret
Square:
  mov eax, ecx
  imul eax, ecx
  mov [Result], eax
  ret
Length:
  xor eax, eax
LengthLoop:
  cmp byte [esi + eax], 0
  je LengthDone
  inc eax
  jmp LengthLoop
LengthDone:
  ret
JumpTable: dd Case0, Case1, Case2, Case3
Table: dd 1, 2, 3, Main, Square + 2, LengthDone - Length
Message: db "Hello, tracker", 0
Total: dd 0, 0
Result: dd 0
Buffer: times 64 dd 0
