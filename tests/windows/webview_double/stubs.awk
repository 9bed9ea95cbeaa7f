# Reads the web view SDK's C++ header and writes, for every COM interface in it, a mixin
#   template <class B> struct NotImplemented_<I> : B { every method of <I> itself -> E_NOTIMPL };
# and NotImplementedChain_<I><B>, which stacks the mixins of <I> and of all its bases. A test double
# derives from NotImplementedChain_<I><I> and overrides only the methods the code under test calls,
# so a call it did not expect answers E_NOTIMPL instead of crashing.
BEGIN { state = 0 }
/^[ \t]*MIDL_INTERFACE\("/ { state = 1; next }
state == 1 {
  # "    ICoreWebView2_4 : public ICoreWebView2_3"
  line = $0; sub(/^[ \t]+/, "", line)
  split(line, parts, /[ \t]*:[ \t]*public[ \t]+/)
  name = parts[1]; base = parts[2]; gsub(/[ \t\r]/, "", base)
  bases[name] = base; order[++count] = name; body[name] = ""
  state = 2; next
}
state == 2 && /^[ \t]*};/ { state = 0; next }
state == 2 && /virtual/ { method = ""; state = 3 }
state == 3 {
  method = method $0 "\n"
  if ($0 ~ /= 0;[ \t\r]*$/) {
    sub(/= 0;[ \t\r]*\n$/, "override { return E_NOTIMPL; }\n", method)
    body[name] = body[name] method
    state = 2
  }
  next
}
END {
  print "// Generated at build time from the SDK's header; not committed."
  print "#pragma once"
  print "#pragma GCC diagnostic push"
  print "#pragma GCC diagnostic ignored \"-Wunused-parameter\""
  for (i = 1; i <= count; i++) {
    n = order[i]
    printf "template <class B>\nstruct NotImplemented_%s : B {\n%s};\n", n, body[n]
  }
  for (i = 1; i <= count; i++) {
    n = order[i]; b = bases[n]
    if (b in bases)
      printf "template <class B>\nusing NotImplementedChain_%s = NotImplemented_%s<NotImplementedChain_%s<B>>;\n", n, n, b
    else
      printf "template <class B>\nusing NotImplementedChain_%s = NotImplemented_%s<B>;\n", n, n
  }
  print "#pragma GCC diagnostic pop"
}
