#!/usr/bin/env bash
# Drives the real vyk program through its subcommands in throwaway homes: the main path of each,
# stdin/stdout and file forms, -o over an existing file, wrong passwords, missing keys, corrupted
# input, and the exit codes of each failure. gpg reads our armored output and we read gpg's
# fixture messages.
# Usage: vyk-cli-test.sh VYK DATA_DIR
set -u
VYK=$1
DATA=$2
tmp=$(mktemp -d)
trap 'gpgconf --homedir "$tmp/gpg" --kill all >/dev/null 2>&1; rm -rf "$tmp"' EXIT
passed=0
failed=0

ok() { passed=$((passed + 1)); }
bad() {
  failed=$((failed + 1))
  echo "FAIL: $*"
  [ -s "$tmp/err" ] && sed 's/^/  stderr: /' "$tmp/err" | head -20
}

# expect CODE NAME CMD...: runs CMD (standard input from $IN, default /dev/null) and checks its
# exit code; standard output goes to $tmp/out, standard error to $tmp/err.
expect() {
  local want=$1 name=$2
  shift 2
  "$@" <"${IN:-/dev/null}" >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  if [ "$rc" -eq "$want" ]; then ok; else bad "$name: exit $rc, expected $want"; fi
}
# check NAME TEST...: a condition on the results
check() {
  local name=$1
  shift
  if "$@"; then ok; else bad "$name"; fi
}

pw=$tmp/pw
echo "correct horse" >"$pw"
echo "wrong horse" >"$tmp/wrong"
echo "new horse" >"$tmp/newpw"
printf 'hello\nsecond line\n' >"$tmp/msg"
A=(env -u VYK_HOME "$VYK" --home "$tmp/alice" --s2k-iterations 1024)
B=(env -u VYK_HOME "$VYK" --home "$tmp/bob" --s2k-iterations 1024)
E=(env -u VYK_HOME "$VYK" --home "$tmp/empty")

# --- key generation and the home -------------------------------------------------------------
expect 0 "generate alice" "${A[@]}" key generate --userid "Alice <alice@example.org>" --password-file "$pw"
check "home is 0700" test "$(stat -c %a "$tmp/alice")" = 700
check "generate prints the key" grep -q "alice@example.org" "$tmp/out"
expect 0 "generate bob (p256, no password)" "${B[@]}" key generate --userid "Bob <bob@example.org>" --algo p256 --no-password --expire 1y
expect 2 "generate without --userid" "${A[@]}" key generate --no-password
expect 2 "generate with an unknown algorithm" "${A[@]}" key generate --userid x --algo rsa1 --no-password
expect 2 "generate with a bad expiry" "${A[@]}" key generate --userid x --expire soon --no-password
expect 6 "generate without a password source" "${A[@]}" key generate --userid "Carol"
expect 2 "unknown subcommand" "${A[@]}" frobnicate
expect 0 "--help" "$VYK" --help
check "--help lists the exit codes" grep -q "no key to decrypt" "$tmp/out"
expect 0 "sign --help" "$VYK" sign --help

# VYK_HOME, then $XDG_DATA_HOME/vyk
expect 0 "VYK_HOME chooses the home" env VYK_HOME="$tmp/alice" "$VYK" key list alice
check "VYK_HOME lists alice" grep -q "Alice <alice@example.org>" "$tmp/out"
expect 0 "XDG_DATA_HOME home" env -u VYK_HOME XDG_DATA_HOME="$tmp/xdg" "$VYK" key list
check "XDG home made 0700" test "$(stat -c %a "$tmp/xdg/vyk")" = 700

# --- listing ------------------------------------------------------------------------------------
expect 0 "list" "${A[@]}" key list
check "list shows user ID validity" grep -q "uid .*valid.*Alice" "$tmp/out"
check "list shows the subkey" grep -q "^sub   cv25519" "$tmp/out"
expect 0 "list --secret" "${A[@]}" key list --secret
check "list --secret marks secret keys" grep -q "^sec   ed25519" "$tmp/out"
expect 0 "list --json" "${A[@]}" key list --json
check "list --json is JSON" python3 -c 'import json,sys; k=json.load(open(sys.argv[1])); assert k[0]["userids"][0]["userid"]=="Alice <alice@example.org>" and k[0]["subkeys"][0]["usage"]==["encrypt"]' "$tmp/out"
AFPR=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["fingerprint"])' "$tmp/out")
expect 5 "list of a missing key" "${A[@]}" key list nobody@example.org
expect 0 "list by fingerprint" "${A[@]}" key list "$AFPR"
expect 0 "list by key ID" "${A[@]}" key list "0x${AFPR:24}"

# --- export and import ---------------------------------------------------------------------------
expect 0 "export alice armored" "${A[@]}" key export alice --armor -o "$tmp/alice.asc"
check "export is an armored public key" grep -q "BEGIN PGP PUBLIC KEY BLOCK" "$tmp/alice.asc"
expect 5 "export a missing key" "${A[@]}" key export nobody
expect 0 "export bob" "${B[@]}" key export bob -o "$tmp/bob.pgp"
expect 0 "import alice into bob's home" "${B[@]}" key import "$tmp/alice.asc"
check "import reports new" grep -q "$AFPR new" "$tmp/out"
expect 0 "import again" "${B[@]}" key import "$tmp/alice.asc"
check "import again reports unchanged" grep -q "$AFPR unchanged" "$tmp/out"
expect 0 "import bob into alice's home" "${A[@]}" key import "$tmp/bob.pgp"
IN=$tmp/alice.asc expect 0 "import from standard input" "${E[@]}" key import -
unset IN
printf 'this is not OpenPGP data\n\x01\x02\x03\n' >"$tmp/garbage"
expect 1 "import of garbage" "${A[@]}" key import "$tmp/garbage"
check "import of garbage says skipped" grep -q "skipped" "$tmp/out"
expect 1 "import of a missing file" "${A[@]}" key import "$tmp/none"
expect 0 "export alice secret" "${A[@]}" key export alice --secret -o "$tmp/alice-sec.pgp"

# --- signing and verifying -------------------------------------------------------------------
expect 0 "sign attached" "${A[@]}" --password-file "$pw" sign -o "$tmp/signed.pgp" "$tmp/msg"
expect 0 "verify attached" "${B[@]}" verify "$tmp/signed.pgp"
check "verify line" grep -q "^good    $AFPR \"Alice <alice@example.org>\" .* SHA256" "$tmp/out"
expect 0 "verify --json" "${B[@]}" verify --json "$tmp/signed.pgp"
check "verify --json" python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); assert s[0]["status"]=="good"' "$tmp/out"
expect 0 "verify writes the data with -o" "${B[@]}" verify -o "$tmp/signed.out" "$tmp/signed.pgp"
check "verified data" cmp -s "$tmp/msg" "$tmp/signed.out"
expect 0 "sign detached armored" "${A[@]}" --password-file "$pw" sign --detached -a --hash SHA512 -o "$tmp/msg.sig" "$tmp/msg"
check "detached is an armored signature" grep -q "BEGIN PGP SIGNATURE" "$tmp/msg.sig"
expect 0 "verify detached" "${B[@]}" verify --signature "$tmp/msg.sig" "$tmp/msg"
check "detached hash" grep -q "SHA512" "$tmp/out"
IN=$tmp/msg expect 0 "sign cleartext from standard input" "${A[@]}" --password-file "$pw" sign --cleartext
unset IN
cp "$tmp/out" "$tmp/clear.asc"
check "cleartext is armored" grep -q "BEGIN PGP SIGNED MESSAGE" "$tmp/clear.asc"
IN=$tmp/clear.asc expect 0 "verify cleartext from standard input" "${B[@]}" verify
unset IN
sed 's/^hello$/jello/' "$tmp/clear.asc" >"$tmp/clear-bad.asc"
expect 3 "verify altered cleartext" "${B[@]}" verify "$tmp/clear-bad.asc"
check "altered cleartext is bad" grep -q "^bad" "$tmp/out"
expect 3 "verify -o of altered cleartext" "${B[@]}" verify -o "$tmp/altered.out" "$tmp/clear-bad.asc"
check "altered data is not written" test ! -e "$tmp/altered.out"
printf 'other\n' >"$tmp/other"
expect 3 "verify detached over other data" "${B[@]}" verify --signature "$tmp/msg.sig" "$tmp/other"
expect 3 "verify without the signer's key" env -u VYK_HOME "$VYK" --home "$tmp/nokeys" verify "$tmp/signed.pgp"
check "missing key is reported" grep -q "^no-key" "$tmp/out"
expect 1 "verify of a key, not a message" "${B[@]}" verify "$tmp/alice.asc"
expect 6 "sign with a wrong password" "${A[@]}" --password-file "$tmp/wrong" sign -o "$tmp/never.pgp" "$tmp/msg"
check "failed sign leaves no output" test ! -e "$tmp/never.pgp"
expect 5 "sign with a missing signer" "${A[@]}" --password-file "$pw" sign --signer nobody "$tmp/msg"
expect 5 "sign in a home without secret keys" "${E[@]}" sign "$tmp/msg"
expect 2 "detached and cleartext together" "${A[@]}" sign --detached --cleartext "$tmp/msg"
# text signatures: line ends count as CR LF, trailing blanks count
printf 'text  \nwith crlf\r\nend \n' >"$tmp/text"
printf 'text  \r\nwith crlf\r\nend \r\n' >"$tmp/text.crlf"
expect 0 "sign --text detached" "${A[@]}" --password-file "$pw" sign --text --detached -o "$tmp/text.sig" "$tmp/text"
expect 0 "verify the text signature" "${B[@]}" verify --signature "$tmp/text.sig" "$tmp/text"
expect 0 "the text signature over CR LF line ends" "${B[@]}" verify --signature "$tmp/text.sig" "$tmp/text.crlf"
printf 'text\nwith crlf\r\nend \n' >"$tmp/text.trimmed"
expect 3 "the text signature without the trailing blanks" "${B[@]}" verify --signature "$tmp/text.sig" "$tmp/text.trimmed"
expect 0 "sign binary detached of the same text" "${A[@]}" --password-file "$pw" sign --detached -o "$tmp/textbin.sig" "$tmp/text"
check "binary and text signatures differ" bash -c '! cmp -s "$1" "$2"' _ "$tmp/text.sig" "$tmp/textbin.sig"
expect 3 "the binary signature over CR LF line ends" "${B[@]}" verify --signature "$tmp/textbin.sig" "$tmp/text.crlf"
expect 0 "sign --text attached" "${A[@]}" --password-file "$pw" sign --text -o "$tmp/text.pgp" "$tmp/text"
expect 0 "verify -o the text message" "${B[@]}" verify -o "$tmp/text.out" "$tmp/text.pgp"
check "attached text is stored with CR LF line ends" cmp -s "$tmp/text.crlf" "$tmp/text.out"
if command -v sqop >/dev/null 2>&1; then
  IN=$tmp/text expect 0 "sqop verifies our text signature" sqop verify "$tmp/text.sig" "$tmp/alice.asc"
  IN=$tmp/text.pgp expect 0 "sqop verifies our text message" sqop inline-verify "$tmp/alice.asc"
  check "sqop reads the text" cmp -s "$tmp/text.crlf" "$tmp/out"
  IN=$tmp/text expect 0 "sqop signs text" sqop sign --as=text --with-key-password="$pw" "$tmp/alice-sec.pgp"
  cp "$tmp/out" "$tmp/sqop-text.sig"
  expect 0 "we verify sqop's text signature" "${B[@]}" verify --signature "$tmp/sqop-text.sig" "$tmp/text.crlf"
  check "sqop's text signature is good" grep -q "^good    $AFPR" "$tmp/out"
  unset IN
fi

# --- encrypting and decrypting -------------------------------------------------------------------
expect 0 "encrypt to bob, signed by alice" "${A[@]}" --password-file "$pw" encrypt -r bob --sign-with alice -o "$tmp/enc.pgp" "$tmp/msg"
expect 0 "bob decrypts" "${B[@]}" decrypt -o "$tmp/dec" "$tmp/enc.pgp"
check "decrypted bytes" cmp -s "$tmp/msg" "$tmp/dec"
expect 0 "encrypt --text, signed" "${A[@]}" --password-file "$pw" encrypt --text -r bob --sign-with alice -o "$tmp/enc-text.pgp" "$tmp/text"
expect 0 "bob decrypts the text" "${B[@]}" decrypt -o "$tmp/dec-text" "$tmp/enc-text.pgp"
check "decrypted text" cmp -s "$tmp/text.crlf" "$tmp/dec-text"
check "decrypt reports the signature" grep -q "^good    $AFPR" "$tmp/err"
IN=$tmp/msg expect 0 "encrypt stdin to stdout, armored, AEAD" "${A[@]}" encrypt -r bob -a --aead ocb --cipher AES128 --compress zlib
unset IN
cp "$tmp/out" "$tmp/enc.asc"
check "armored message" grep -q "BEGIN PGP MESSAGE" "$tmp/enc.asc"
IN=$tmp/enc.asc expect 0 "decrypt stdin to stdout" "${B[@]}" decrypt
unset IN
check "decrypted AEAD bytes" cmp -s "$tmp/msg" "$tmp/out"
# past the library's 32 MiB hold-back, standard output still gets the whole message
head -c 40000000 /dev/zero >"$tmp/big"
expect 0 "encrypt 40 MB" "${A[@]}" encrypt -r bob -o "$tmp/big.pgp" "$tmp/big"
expect 0 "decrypt 40 MB to standard output" "${B[@]}" decrypt "$tmp/big.pgp"
check "40 MB decrypted bytes" cmp -s "$tmp/big" "$tmp/out"
rm -f "$tmp/big" "$tmp/big.pgp" "$tmp/out"
expect 4 "decrypt without the key" "${E[@]}" decrypt -o "$tmp/nodec" "$tmp/enc.pgp"
check "failed decrypt leaves no output" test ! -e "$tmp/nodec"
expect 5 "encrypt to a missing key" "${A[@]}" encrypt -r nobody "$tmp/msg"
expect 2 "encrypt without recipients" "${A[@]}" encrypt "$tmp/msg"
expect 2 "encrypt with an unknown AEAD" "${A[@]}" encrypt -r bob --aead gcm "$tmp/msg"
expect 0 "encrypt with a password" "${E[@]}" --s2k-iterations 1024 --password-file "$pw" encrypt --password -o "$tmp/sym.pgp" "$tmp/msg"
expect 0 "decrypt with the password" "${E[@]}" --password-file "$pw" decrypt -o "$tmp/sym.out" "$tmp/sym.pgp"
check "password-decrypted bytes" cmp -s "$tmp/msg" "$tmp/sym.out"
expect 6 "decrypt with a wrong password" "${E[@]}" --password-file "$tmp/wrong" decrypt -o "$tmp/sym.bad" "$tmp/sym.pgp"
check "wrong password leaves no output" test ! -e "$tmp/sym.bad"
expect 0 "decrypt with the password on a descriptor" "${E[@]}" --password-fd 3 decrypt "$tmp/sym.pgp" 3<"$pw"
check "password-fd bytes" cmp -s "$tmp/msg" "$tmp/out"
cp "$tmp/enc.pgp" "$tmp/corrupt.pgp"
printf '\x55\x55\x55\x55' | dd of="$tmp/corrupt.pgp" bs=1 seek=$(($(stat -c %s "$tmp/enc.pgp") - 30)) conv=notrunc 2>/dev/null
expect 1 "decrypt corrupted data" "${B[@]}" decrypt -o "$tmp/corrupt.out" "$tmp/corrupt.pgp"
check "corrupted data leaves no output" test ! -e "$tmp/corrupt.out"
expect 1 "decrypt garbage" "${B[@]}" decrypt "$tmp/garbage"

# --- -o over an existing file ------------------------------------------------------------------
echo keep >"$tmp/exists"
expect 1 "-o refuses an existing file" "${A[@]}" encrypt -r bob -o "$tmp/exists" "$tmp/msg"
check "existing file kept" test "$(cat "$tmp/exists")" = keep
expect 0 "-o --force replaces it" "${A[@]}" encrypt -r bob --force -o "$tmp/exists" "$tmp/msg"
expect 0 "the replaced file decrypts" "${B[@]}" decrypt "$tmp/exists"
check "replaced content" cmp -s "$tmp/msg" "$tmp/out"

# --- armor, dearmor, dump ----------------------------------------------------------------------
expect 0 "armor" "${E[@]}" armor -o "$tmp/arm.asc" "$tmp/enc.pgp"
check "armor guesses a message" grep -q "BEGIN PGP MESSAGE" "$tmp/arm.asc"
expect 0 "dearmor" "${E[@]}" dearmor -o "$tmp/dearm.pgp" "$tmp/arm.asc"
check "armor round trip" cmp -s "$tmp/enc.pgp" "$tmp/dearm.pgp"
expect 0 "armor --label" "${E[@]}" armor --label signature "$tmp/enc.pgp"
check "armor label" grep -q "BEGIN PGP SIGNATURE" "$tmp/out"
expect 1 "dearmor of binary data" "${E[@]}" dearmor "$tmp/garbage"
expect 0 "dump" "${E[@]}" dump --grips "$tmp/alice.asc"
check "dump names the key packets" grep -qi "public key" "$tmp/out"
expect 0 "dump --json" "${E[@]}" dump --json --mpi "$tmp/bob.pgp"
check "dump --json is JSON" python3 -c 'import json,sys; assert isinstance(json.load(open(sys.argv[1])), list)' "$tmp/out"

# --- revoke, protect, unprotect, passwd, add-uid, delete -------------------------------------------
expect 0 "add-uid" "${A[@]}" --password-file "$pw" key add-uid alice "Alice Work <alice@work.example>"
expect 0 "list after add-uid" "${A[@]}" key list alice
check "new user ID listed" grep -q "Alice Work <alice@work.example>" "$tmp/out"
expect 6 "passwd with a wrong old password" "${A[@]}" --password-file "$tmp/wrong" --new-password-file "$tmp/newpw" key passwd alice
expect 0 "passwd" "${A[@]}" --password-file "$pw" --new-password-file "$tmp/newpw" key passwd alice
expect 6 "old password no longer signs" "${A[@]}" --password-file "$pw" sign "$tmp/msg"
expect 0 "new password signs" "${A[@]}" --password-file "$tmp/newpw" sign "$tmp/msg"
expect 0 "unprotect" "${A[@]}" --password-file "$tmp/newpw" key unprotect alice
expect 0 "unprotected key signs without a password" "${A[@]}" sign "$tmp/msg"
expect 0 "protect" "${A[@]}" --password-file "$pw" key protect alice
expect 6 "protected key needs its password" "${A[@]}" --password-file "$tmp/wrong" sign "$tmp/msg"
expect 0 "revoke" "${B[@]}" key revoke bob --reason retired --text "no longer used" -o "$tmp/bob-rev.asc"
check "revocation is armored" grep -q "BEGIN PGP PUBLIC KEY BLOCK" "$tmp/bob-rev.asc"
expect 0 "list after revoke" "${B[@]}" key list bob
check "revoked key listed so" grep -q "revoked" "$tmp/out"
expect 0 "alice imports bob's revocation" "${A[@]}" key import "$tmp/bob-rev.asc"
expect 5 "no encryption to a revoked key" "${A[@]}" encrypt -r bob "$tmp/msg"
expect 2 "delete on no terminal without --yes" "${A[@]}" key delete bob
expect 1 "delete refuses while the secret key is there" "${A[@]}" key delete alice --yes
expect 0 "delete bob" "${A[@]}" key delete bob --yes
expect 5 "deleted key is gone" "${A[@]}" key list bob
expect 0 "delete alice's secret key" "${A[@]}" key delete alice --secret --yes
expect 0 "alice's public key stays" "${A[@]}" key list alice
expect 0 "no secret keys left" "${A[@]}" key list --secret
check "empty secret listing" test ! -s "$tmp/out"

# --- gpg reads ours, we read gpg's -------------------------------------------------------------
if command -v gpg >/dev/null 2>&1; then
  G=(gpg --homedir "$tmp/gpg" --batch --pinentry-mode loopback --no-tty --trust-model always)
  mkdir -m 700 "$tmp/gpg"
  expect 0 "gpg imports our secret key" "${G[@]}" --passphrase "correct horse" --import "$tmp/alice-sec.pgp"
  expect 0 "encrypt for gpg" "${E[@]}" key import "$tmp/alice.asc"
  expect 0 "encrypt armored to alice" "${E[@]}" encrypt -r alice -a -o "$tmp/for-gpg.asc" "$tmp/msg"
  expect 0 "gpg decrypts our message" "${G[@]}" --passphrase "correct horse" -o "$tmp/gpg.out" -d "$tmp/for-gpg.asc"
  check "gpg's plaintext" cmp -s "$tmp/msg" "$tmp/gpg.out"
  expect 0 "gpg verifies our cleartext signature" "${G[@]}" --verify "$tmp/clear.asc"
  expect 0 "gpg verifies our detached signature" "${G[@]}" --verify "$tmp/msg.sig" "$tmp/msg"
  expect 0 "gpg verifies our text signature" "${G[@]}" --verify "$tmp/text.sig" "$tmp/text"
  expect 0 "gpg verifies our text message" "${G[@]}" --verify "$tmp/text.pgp"
  expect 0 "gpg signs text" "${G[@]}" --passphrase "correct horse" --textmode --detach-sign -o "$tmp/gpg-text.sig" "$tmp/text"
  expect 0 "we verify gpg's text signature" "${B[@]}" verify --signature "$tmp/gpg-text.sig" "$tmp/text"
  echo password >"$tmp/gpgpw"
  F=(env -u VYK_HOME "$VYK" --home "$tmp/fixture" --password-file "$tmp/gpgpw")
  expect 0 "import gpg's key" "${F[@]}" key import "$DATA/gpg/ed25519-sec.gpg"
  expect 0 "decrypt gpg's message" "${F[@]}" decrypt -o "$tmp/fix.out" "$DATA/gpg/ed25519-enc.gpg"
  check "gpg's message bytes" cmp -s "$DATA/gpg/message.txt" "$tmp/fix.out"
  expect 0 "verify gpg's signed message" "${F[@]}" verify "$DATA/gpg/ed25519-signed.gpg"
  expect 0 "verify gpg's detached signature" "${F[@]}" verify --signature "$DATA/gpg/ed25519-detached.sig" "$DATA/gpg/message.txt"
  # a GnuPG 2.2 home, used in place: its keys are listed and used, an import lands in its keybox
  mkdir -m 700 "$tmp/gnupg"
  gpg --homedir "$tmp/gnupg" --batch --pinentry-mode loopback --passphrase password --import "$DATA/gpg/ed25519-sec.gpg" >/dev/null 2>&1
  GH=(env -u VYK_HOME "$VYK" --gnupg-home "$tmp/gnupg" --password-file "$tmp/gpgpw")
  expect 0 "list a GnuPG home" "${GH[@]}" key list --secret
  check "GnuPG home key listed" grep -q "ed25519 <ed25519@example.org>" "$tmp/out"
  expect 0 "decrypt with a GnuPG home's key" "${GH[@]}" decrypt "$DATA/gpg/ed25519-enc.gpg"
  check "GnuPG home plaintext" cmp -s "$DATA/gpg/message.txt" "$tmp/out"
  expect 0 "import into a GnuPG home" "${GH[@]}" key import "$tmp/alice.asc"
  expect 0 "gpg sees the imported key" gpg --homedir "$tmp/gnupg" --batch --list-keys alice@example.org
  expect 0 "gpg still has its secret key" gpg --homedir "$tmp/gnupg" --batch --list-secret-keys ed25519@example.org
  gpgconf --homedir "$tmp/gnupg" --kill all >/dev/null 2>&1
elif [ "${CI:-}" = true ]; then
  bad "gpg is required under CI"
else
  echo "skipped: gpg is not installed"
fi

# --- diagnostics ---------------------------------------------------------------------------------
expect 1 "quiet failure" "${E[@]}" --quiet decrypt "$tmp/garbage"
check "quiet failure prints one line" test "$(wc -l <"$tmp/err")" -eq 1
expect 4 "default failure shows the library's reasons" env -u VYK_HOME "$VYK" --home "$tmp/nokeys" decrypt "$tmp/enc.pgp"
check "library reasons shown" grep -q "^\[" "$tmp/err"
expect 0 "verbose shows the library's log lines" "${B[@]}" --verbose decrypt -o "$tmp/verbose.out" "$tmp/enc.pgp"
expect 0 "quiet success is silent" "${B[@]}" --quiet decrypt -o "$tmp/quiet.out" "$tmp/enc.pgp"
check "quiet success prints nothing" test ! -s "$tmp/err"

# --- on a terminal: the password prompt (no echo, asked twice) and the progress line ---------------
if command -v script >/dev/null 2>&1; then
  T=(env -u VYK_HOME "$VYK" --home "$tmp/tty" --s2k-iterations 1024)
  (sleep 1; printf 'typed secret\n'; sleep 1; printf 'typed secret\n') |
    script -qec "${T[*]} key generate --userid 'Tina <tina@example.org>'" /dev/null >"$tmp/typescript" 2>&1
  check "prompt asked" grep -q "Password of the new key" "$tmp/typescript"
  check "prompt asked again" grep -q "Repeat" "$tmp/typescript"
  check "no echo of the password" bash -c "! grep -q 'typed secret' '$tmp/typescript'"
  expect 0 "the typed password protects the key" env -u VYK_HOME "$VYK" --home "$tmp/tty" --password-fd 3 sign -o "$tmp/tty.sig" "$tmp/msg" 3< <(echo "typed secret")
  (sleep 1; printf 'one\n'; sleep 1; printf 'two\n') |
    script -qec "${T[*]} key generate --userid 'Tom <tom@example.org>'" /dev/null >"$tmp/typescript" 2>&1
  check "mismatched passwords refused" grep -q "do not match" "$tmp/typescript"
  head -c $((9 * 1024 * 1024)) /dev/zero >"$tmp/big"
  P=(env -u VYK_HOME "$VYK" --home "$tmp/nokeys" --s2k-iterations 1024 --password-file "$pw")
  script -qec "${P[*]} encrypt --password -o $tmp/big.pgp $tmp/big" /dev/null >"$tmp/typescript" 2>&1
  check "progress line on a terminal" grep -q "MiB/s" "$tmp/typescript"
  script -qec "${P[*]} --quiet decrypt -o $tmp/big.out $tmp/big.pgp" /dev/null >"$tmp/typescript" 2>&1
  check "no progress line when quiet" bash -c "! grep -q 'MiB/s' '$tmp/typescript'"
  check "big round trip" cmp -s "$tmp/big" "$tmp/big.out"
  expect 0 "no progress line off a terminal" "${P[@]}" decrypt -o "$tmp/big2.out" "$tmp/big.pgp"
  check "progress only on a terminal" bash -c "! grep -q 'MiB/s' '$tmp/err'"
else
  echo "skipped: script (util-linux) is not installed"
fi

echo "vyk cli: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
