#!/usr/bin/env python3
"""Writes the call boundary of the exported functions from the public header.

Every exported function that returns vyk_result_t is defined in src/ffi as
ffi_impl_<name> (the names header, force-included into those sources, renames it), and the
generated wrapper <name> runs it as one call of the calling thread: a failure keeps its first
error line as the thread's last error message. A call that names a context (a context or a
handle made from one among its arguments) sends the lines written during it, by every layer,
to that context's log; _destroy calls do not, as they may free the context.

usage: ffi-wrappers.py HEADER NAMES_OUT WRAPPERS_OUT
"""
import re
import sys


def parameters(text):
    """Splits a parameter list into (declaration, name) pairs."""
    text = " ".join(text.split())
    if text in ("", "void"):
        return []
    out = []
    for decl in text.split(","):
        decl = decl.strip()
        if decl == "...":
            raise SystemExit("variadic exported function returning vyk_result_t: not supported")
        m = re.search(r"(\w+)\s*(\[[^\]]*\])?\s*$", decl)
        if not m:
            raise SystemExit("cannot read parameter: " + decl)
        out.append((decl, m.group(1)))
    return out


# Handle types that lead to a context: the context itself, or objects with an ffi member.
CONTEXT_TYPES = {
    "vyk_ffi_t", "vyk_key_handle_t", "vyk_uid_handle_t", "vyk_signature_handle_t",
    "vyk_identifier_iterator_t", "vyk_op_sign_t", "vyk_op_encrypt_t", "vyk_op_verify_t",
    "vyk_op_sign_signature_t", "vyk_op_verify_signature_t", "vyk_op_generate_t",
}


def context_argument(name, params):
    """The first argument that leads to a context, or None."""
    if name.endswith("_destroy"):
        return None
    for decl, pname in params:
        ptype = decl[: decl.rfind(pname)].replace("const", "").strip()
        if ptype in CONTEXT_TYPES:
            return pname
    return None


def main():
    header, names_out, wrappers_out = sys.argv[1:4]
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    protos = re.findall(r"VYK_API\s+vyk_result_t\s+(vyk_\w+)\s*\(([^;]*?)\)\s*;", text, re.S)
    if not protos:
        raise SystemExit("no exported functions found in " + header)

    names = ["// Generated from include/vyk/vyk.h by cmake/ffi-wrappers.py: do not edit.",
             "// Force-included into the sources of the exported functions, so that each one is",
             "// defined under its implementation name and the generated wrapper takes its own.",
             "#ifndef VYK_FFI_IMPL_NAMES_H_", "#define VYK_FFI_IMPL_NAMES_H_"]
    names += ["#define %s ffi_impl_%s" % (name, name) for name, _ in protos]
    names += ["#endif", ""]

    wrappers = ["// Generated from include/vyk/vyk.h by cmake/ffi-wrappers.py: do not edit.",
                "// Each exported function that returns a result code runs its implementation as",
                "// one call of the calling thread (see vyk_log_call_scope).",
                "#include \"vyk/vyk.h\"", "#include \"base/logging.h\"",
                "#include \"ffi/ffi-types.h\"", "#include \"ffi/ffi-op.h\"",
                "#include \"ffi/ffi-generate.h\"", "",
                "namespace {",
                "// The log stream of the context a handle belongs to (null: none).",
                "FILE *const *",
                "context_log(vyk_ffi_t ffi)",
                "{",
                "    return ffi ? &ffi->errs : nullptr;",
                "}",
                "template <typename H>",
                "FILE *const *",
                "context_log(H handle)",
                "{",
                "    return handle ? context_log(handle->ffi) : nullptr;",
                "}",
                "} // namespace", "",
                "extern \"C\" {"]
    for name, params in protos:
        decls = ", ".join(d for d, _ in parameters(params)) or "void"
        wrappers.append("vyk_result_t ffi_impl_%s(%s);" % (name, decls))
    wrappers += ["}", ""]
    for name, params in protos:
        ps = parameters(params)
        decls = ", ".join(d for d, _ in ps) or "void"
        args = ", ".join(n for _, n in ps)
        ctx = context_argument(name, ps)
        wrappers += [
            "vyk_result_t",
            "%s(%s)" % (name, decls),
            "{",
            "    try {",
            "        vyk_log_call_scope scope;",
        ]
        if ctx:
            wrappers.append("        vyk_log_redirect   to_context(context_log(%s));" % ctx)
        wrappers += [
            "        vyk_result_t       ret = ffi_impl_%s(%s);" % (name, args),
            "        scope.finish(ret, vyk_result_to_string(ret));",
            "        return ret;",
            "    } catch (...) {",
            "        return VYK_ERROR_OUT_OF_MEMORY; // no room to note the call",
            "    }",
            "}",
            "",
        ]

    for path, lines in ((names_out, names), (wrappers_out, wrappers)):
        content = "\n".join(lines)
        try:
            if open(path, encoding="utf-8").read() == content:
                continue
        except OSError:
            pass
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)


if __name__ == "__main__":
    main()
