#!/usr/bin/env bash
# Drives the real vyk-sop program: every subcommand's main path and its exit codes, then
# interoperability with sqop both ways (keys made by one, encrypt/sign by one, decrypt/verify
# by the other; inline and detached; text and binary; passwords; session keys).
# Usage: vyk-sop-test.sh VYK_SOP
set -u
SOP=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
passed=0
failed=0

ok() { passed=$((passed + 1)); }
bad() {
  failed=$((failed + 1))
  echo "FAIL: $*"
  [ -s err ] && sed 's/^/  stderr: /' err | head -10
}
# expect CODE NAME INPUT CMD...: runs CMD with INPUT (a file) on standard input; output in
# "out", errors in "err".
expect() {
  local want=$1 name=$2 input=$3
  shift 3
  "$@" <"$input" >out 2>err
  local rc=$?
  if [ "$rc" -eq "$want" ]; then ok; else bad "$name: exit $rc, expected $want"; fi
}
check() {
  local name=$1
  shift
  if "$@"; then ok; else bad "$name"; fi
}

printf 'a message\nwith two lines\n' >msg
printf 'another message\n' >other
printf 'secret words' >pw
printf 'other words' >wrongpw
printf 'bad\001password' >binpw
: >empty

# --- version, profiles, the command line -----------------------------------------------------
expect 0 "version" empty "$SOP" version
check "version names the program" grep -q "^vyk-sop " out
expect 0 "version --backend" empty "$SOP" version --backend
check "backend is libvyk" grep -q "^libvyk " out
expect 0 "version --extended" empty "$SOP" version --extended
expect 0 "version, the interface version" empty "$SOP" version --sop-spec
check "the interface version names the draft" grep -q "stateless-cli" out
expect 0 "list-profiles generate-key" empty "$SOP" list-profiles generate-key
check "default profile listed" grep -q "^default:" out
expect 89 "list-profiles of sign" empty "$SOP" list-profiles sign
expect 69 "unsupported subcommand" empty "$SOP" frobnicate
expect 37 "unsupported option" empty "$SOP" version --frobnicate
expect 19 "missing KEYS" msg "$SOP" sign

# --- keys --------------------------------------------------------------------------------------
expect 0 "generate-key" empty "$SOP" generate-key "Alice <alice@example.org>"
cp out alice.key
check "armored secret key" grep -q "BEGIN PGP PRIVATE KEY BLOCK\|BEGIN PGP SECRET KEY BLOCK" alice.key
expect 0 "generate-key --no-armor, two user IDs" empty "$SOP" generate-key --no-armor "Bob <bob@example.org>" "Bob Work <bob@work.example>"
cp out bob.key
check "binary key" test "$(head -c 1 bob.key | od -An -tx1 | tr -d ' ')" != "2d"
expect 0 "generate-key protected (@ENV)" empty env KEYPW="secret words" "$SOP" generate-key --with-key-password=@ENV:KEYPW "Carol <carol@example.org>"
cp out carol.key
expect 0 "generate-key --signing-only" empty "$SOP" generate-key --signing-only "Dave <dave@example.org>"
cp out dave.key
expect 89 "generate-key unknown profile" empty "$SOP" generate-key --profile=nonesuch "X"
expect 31 "generate-key with an unreadable password" empty "$SOP" generate-key --with-key-password=binpw "X"
expect 71 "unsupported special prefix" empty "$SOP" generate-key --with-key-password=@FILE:pw "X"
expect 61 "missing password file" empty "$SOP" generate-key --with-key-password=nofile "X"
expect 61 "missing environment variable" empty env -u NOPE "$SOP" generate-key --with-key-password=@ENV:NOPE "X"
for k in alice bob carol dave; do
  expect 0 "extract-cert $k" "$k.key" "$SOP" extract-cert
  cp out "$k.cert"
done
check "armored certificate" grep -q "BEGIN PGP PUBLIC KEY BLOCK" alice.cert
expect 41 "extract-cert of garbage" msg "$SOP" extract-cert

# --- detached signatures ------------------------------------------------------------------------
expect 0 "sign" msg "$SOP" sign --micalg-out=micalg alice.key
cp out msg.sig
check "micalg" test "$(cat micalg)" = "pgp-sha512"
expect 0 "verify" msg "$SOP" verify msg.sig alice.cert
check "verification line" grep -Eq "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z [0-9A-F]{40} [0-9A-F]{40} mode:binary" out
expect 3 "verify over other data" other "$SOP" verify msg.sig alice.cert
expect 3 "verify with another cert" msg "$SOP" verify msg.sig bob.cert
expect 3 "verify --not-after before the signature" msg "$SOP" verify --not-after=2001-01-01T00:00:00Z msg.sig alice.cert
expect 3 "verify --not-before after the signature" msg "$SOP" verify --not-before=2099-01-01T00:00:00Z msg.sig alice.cert
expect 0 "verify inside the window" msg "$SOP" verify --not-before=2001-01-01 --not-after=now msg.sig alice.cert
expect 59 "micalg-out over an existing file" msg "$SOP" sign --micalg-out=micalg alice.key
expect 61 "verify with a missing signature file" msg "$SOP" verify nosig alice.cert
expect 67 "sign with a protected key and no password" msg "$SOP" sign carol.key
expect 67 "sign with a wrong key password" msg "$SOP" sign --with-key-password=wrongpw carol.key
expect 0 "sign with the key password" msg "$SOP" sign --with-key-password=pw carol.key
cp out carol.sig
expect 0 "verify carol" msg "$SOP" verify carol.sig carol.cert
# text signatures: line ends count as CR LF, trailing blanks count
printf 'text  \nwith crlf\r\nend \n' >text.msg
printf 'text  \r\nwith crlf\r\nend \r\n' >text.crlf
printf 'text\nwith crlf\r\nend \n' >text.trimmed
printf '\377\376binary\n' >notutf8
expect 0 "sign --as=text" text.msg "$SOP" sign --as=text alice.key
cp out text.sig
expect 0 "verify the text signature" text.msg "$SOP" verify text.sig alice.cert
check "text verification line" grep -Eq "^[0-9T:Z-]+ [0-9A-F]{40} [0-9A-F]{40} mode:text" out
expect 0 "the text signature over CR LF line ends" text.crlf "$SOP" verify text.sig alice.cert
expect 3 "the text signature without the trailing blanks" text.trimmed "$SOP" verify text.sig alice.cert
expect 0 "sign --as=binary of the same text" text.msg "$SOP" sign alice.key
cp out textbin.sig
check "binary and text signatures differ" test "$(grep -c . textbin.sig)" -gt 0 -a "$(cat textbin.sig)" != "$(cat text.sig)"
expect 3 "the binary signature over CR LF line ends" text.crlf "$SOP" verify textbin.sig alice.cert
expect 53 "sign --as=text of non-UTF-8 data" notutf8 "$SOP" sign --as=text alice.key
expect 41 "sign with a certificate" msg "$SOP" sign alice.cert
expect 0 "sign with two keys" msg "$SOP" sign --no-armor alice.key bob.key
cp out two.sig
expect 0 "verify two signatures" msg "$SOP" verify two.sig alice.cert bob.cert
check "two verification lines" test "$(wc -l <out)" -eq 2

# --- inline signatures ---------------------------------------------------------------------------
expect 0 "inline-sign" msg "$SOP" inline-sign alice.key
cp out inline.asc
expect 0 "inline-verify" inline.asc "$SOP" inline-verify --verifications-out=inline.ver alice.cert
check "inline data" cmp -s msg out
check "inline verifications" grep -q "mode:binary" inline.ver
expect 3 "inline-verify with another cert" inline.asc "$SOP" inline-verify bob.cert
expect 0 "inline-sign clearsigned" msg "$SOP" inline-sign --as=clearsigned alice.key
cp out clear.asc
check "cleartext" grep -q "BEGIN PGP SIGNED MESSAGE" clear.asc
expect 0 "inline-verify cleartext" clear.asc "$SOP" inline-verify alice.cert
check "cleartext data" cmp -s msg out
expect 0 "inline-sign --as=text" text.msg "$SOP" inline-sign --as=text alice.key
cp out inline-text.asc
expect 0 "inline-verify text" inline-text.asc "$SOP" inline-verify --verifications-out=inline-text.ver alice.cert
check "inline text is stored with CR LF line ends" cmp -s text.crlf out
check "inline text verification" grep -q "mode:text" inline-text.ver
expect 53 "inline-sign --as=text of non-UTF-8 data" notutf8 "$SOP" inline-sign --as=text alice.key
expect 83 "clearsigned without armor" msg "$SOP" inline-sign --as=clearsigned --no-armor alice.key
# the cleartext's signed text ends before the line end that precedes its signature block
printf 'a message\nwith two lines' >msg.text
for form in inline:msg clear:msg.text; do
  data=${form#*:}
  form=${form%%:*}
  rm -f "$form.sigs"
  expect 0 "inline-detach $form" "$form.asc" "$SOP" inline-detach --signatures-out="$form.sigs"
  check "inline-detach $form data" cmp -s "$data" out
  expect 0 "detached $form signatures verify" "$data" "$SOP" verify "$form.sigs" alice.cert
done
expect 59 "inline-detach over an existing file" inline.asc "$SOP" inline-detach --signatures-out=inline.sigs
expect 19 "inline-detach without --signatures-out" inline.asc "$SOP" inline-detach
expect 41 "inline-detach of a non-message" alice.cert "$SOP" inline-detach --signatures-out=x.sigs

# --- encryption ------------------------------------------------------------------------------------
expect 0 "encrypt to bob, signed by alice" msg "$SOP" encrypt --sign-with=alice.key bob.cert
cp out enc.asc
expect 0 "decrypt" enc.asc "$SOP" decrypt --session-key-out=sk --verifications-out=dec.ver --verify-with=alice.cert bob.key
check "decrypted" cmp -s msg out
check "session key form" grep -Eq "^9:[0-9A-F]{64}$" sk
check "decrypt verification" grep -q "mode:binary" dec.ver
expect 0 "decrypt with the session key alone" enc.asc "$SOP" decrypt --with-session-key=sk
check "session key decrypts" cmp -s msg out
expect 59 "session-key-out over an existing file" enc.asc "$SOP" decrypt --session-key-out=sk bob.key
expect 29 "decrypt with the wrong key" enc.asc "$SOP" decrypt alice.key
expect 19 "decrypt without a way in" enc.asc "$SOP" decrypt
expect 41 "decrypt garbage" msg "$SOP" decrypt bob.key
expect 0 "encrypt with a password" msg "$SOP" encrypt --no-armor --with-password=pw
cp out sym.pgp
expect 0 "decrypt with the password" sym.pgp "$SOP" decrypt --with-password=wrongpw --with-password=pw
check "password decrypts" cmp -s msg out
expect 29 "decrypt with a wrong password" sym.pgp "$SOP" decrypt --with-password=wrongpw
expect 31 "encrypt with an unreadable password" msg "$SOP" encrypt --with-password=binpw
expect 19 "encrypt without recipients" msg "$SOP" encrypt
expect 17 "encrypt to a signing-only cert" msg "$SOP" encrypt dave.cert
expect 0 "encrypt --as=text, signed" text.msg "$SOP" encrypt --as=text --sign-with=alice.key bob.cert
cp out enc-text.asc
expect 0 "decrypt the text message" enc-text.asc "$SOP" decrypt --verifications-out=dec-text.ver --verify-with=alice.cert bob.key
check "decrypted text" cmp -s text.crlf out
check "decrypt text verification" grep -q "mode:text" dec-text.ver
expect 53 "encrypt --as=text of non-UTF-8 data" notutf8 "$SOP" encrypt --as=text bob.cert
expect 37 "encrypt --as=clearsigned" msg "$SOP" encrypt --as=clearsigned bob.cert
expect 0 "encrypt to carol" msg "$SOP" encrypt carol.cert
cp out carol.asc
expect 67 "decrypt with a protected key and no password" carol.asc "$SOP" decrypt carol.key
expect 0 "decrypt with the key password on a descriptor" carol.asc "$SOP" decrypt --with-key-password=@FD:3 carol.key 3<pw
check "carol decrypts" cmp -s msg out

# --- passwords and revocation ----------------------------------------------------------------------
expect 0 "change-key-password" carol.key "$SOP" change-key-password --old-key-password=pw --new-key-password=wrongpw
cp out carol2.key
expect 67 "old password no longer unlocks" msg "$SOP" sign --with-key-password=pw carol2.key
expect 0 "new password unlocks" msg "$SOP" sign --with-key-password=wrongpw carol2.key
expect 67 "change-key-password with a wrong old password" carol.key "$SOP" change-key-password --old-key-password=wrongpw
expect 0 "remove the password" carol2.key "$SOP" change-key-password --old-key-password=wrongpw
cp out carol3.key
expect 0 "unprotected key signs" msg "$SOP" sign carol3.key
expect 0 "revoke-key" bob.key "$SOP" revoke-key
cp out bob-revoked.cert
expect 17 "encrypt to a revoked cert" msg "$SOP" encrypt bob-revoked.cert

# --- armor -------------------------------------------------------------------------------------------
expect 0 "dearmor" alice.cert "$SOP" dearmor
cp out alice.pgp
expect 0 "armor" alice.pgp "$SOP" armor
check "armor round trip" cmp -s alice.cert out
expect 0 "armor of armored data is unchanged" alice.cert "$SOP" armor
check "armor unchanged" cmp -s alice.cert out
expect 0 "armor --label=sig" two.sig "$SOP" armor --label=sig
check "armor label" grep -q "BEGIN PGP SIGNATURE" out
expect 0 "dearmor of binary data is unchanged" alice.pgp "$SOP" dearmor
check "dearmor unchanged" cmp -s alice.pgp out
expect 41 "dearmor of text" msg "$SOP" dearmor

# --- sqop both ways -----------------------------------------------------------------------------------
if command -v sqop >/dev/null 2>&1; then
  Q=sqop
  expect 0 "sqop generate-key" empty $Q generate-key "Quinn <quinn@example.org>"
  cp out q.key
  expect 0 "sqop extract-cert" q.key $Q extract-cert
  cp out q.cert
  expect 0 "vyk-sop extract-cert of sqop's key" q.key "$SOP" extract-cert
  expect 0 "sqop extract-cert of our key" alice.key $Q extract-cert
  # encrypt by one, decrypt by the other (signed)
  expect 0 "encrypt to sqop's cert" msg "$SOP" encrypt --sign-with=alice.key q.cert
  cp out to-q.asc
  expect 0 "sqop decrypts and verifies" to-q.asc $Q decrypt --verify-with=alice.cert --verifications-out=q.ver q.key
  check "sqop's plaintext" cmp -s msg out
  check "sqop verified our signature" test -s q.ver
  expect 0 "sqop encrypts to us" msg $Q encrypt --sign-with=q.key alice.cert
  cp out from-q.asc
  expect 0 "we decrypt and verify sqop's" from-q.asc "$SOP" decrypt --verify-with=q.cert --verifications-out=v.ver alice.key
  check "sqop's message" cmp -s msg out
  check "we verified sqop's signature" grep -q "mode:binary" v.ver
  # detached, binary and text
  expect 0 "sqop verifies our signature" msg $Q verify msg.sig alice.cert
  expect 0 "sqop signs" msg $Q sign q.key
  cp out q.sig
  expect 0 "we verify sqop's signature" msg "$SOP" verify q.sig q.cert
  expect 0 "sqop signs text" msg $Q sign --as=text q.key
  cp out qt.sig
  expect 0 "we verify sqop's text signature" msg "$SOP" verify qt.sig q.cert
  check "text mode reported" grep -q "mode:text" out
  expect 0 "sqop signs our text" text.msg $Q sign --as=text q.key
  cp out qtext.sig
  expect 0 "we verify sqop's text signature over CR LF" text.crlf "$SOP" verify qtext.sig q.cert
  check "sqop's text mode reported" grep -q "mode:text" out
  expect 0 "sqop verifies our text signature" text.msg $Q verify text.sig alice.cert
  expect 0 "sqop verifies our text signature over CR LF" text.crlf $Q verify text.sig alice.cert
  expect 0 "sqop inline-verifies our text" inline-text.asc $Q inline-verify alice.cert
  check "sqop inline text" cmp -s text.crlf out
  expect 0 "sqop inline-signs text" text.msg $Q inline-sign --as=text q.key
  cp out q-inline-text.asc
  expect 0 "we inline-verify sqop's text" q-inline-text.asc "$SOP" inline-verify --verifications-out=qit.ver q.cert
  check "sqop's inline text" cmp -s text.msg out
  check "sqop's inline text mode" grep -q "mode:text" qit.ver
  expect 0 "sqop decrypts our text message" enc-text.asc $Q decrypt --verify-with=alice.cert --verifications-out=qdt.ver bob.key
  check "sqop verified our text signature" test -s qdt.ver
  expect 0 "sqop encrypts text to us" text.msg $Q encrypt --as=text --sign-with=q.key alice.cert
  cp out from-q-text.asc
  expect 0 "we decrypt sqop's text" from-q-text.asc "$SOP" decrypt --verify-with=q.cert --verifications-out=qet.ver alice.key
  check "sqop's text mode in decrypt" grep -q "mode:text" qet.ver
  # inline
  expect 0 "sqop inline-verifies ours" inline.asc $Q inline-verify alice.cert
  check "sqop inline data" cmp -s msg out
  expect 0 "sqop inline-verifies our cleartext" clear.asc $Q inline-verify alice.cert
  expect 0 "sqop inline-signs" msg $Q inline-sign q.key
  cp out q-inline.asc
  expect 0 "we inline-verify sqop's" q-inline.asc "$SOP" inline-verify q.cert
  check "our inline data" cmp -s msg out
  expect 0 "sqop clearsigns" msg $Q inline-sign --as=clearsigned q.key
  cp out q-clear.asc
  expect 0 "we inline-verify sqop's cleartext" q-clear.asc "$SOP" inline-verify q.cert
  check "our cleartext data" cmp -s msg out
  expect 0 "we inline-detach sqop's" q-inline.asc "$SOP" inline-detach --signatures-out=q-inline.sigs
  expect 0 "sqop verifies the detached signatures" msg $Q verify q-inline.sigs q.cert
  # passwords
  expect 0 "sqop decrypts our password message" sym.pgp $Q decrypt --with-password=pw
  check "sqop password plaintext" cmp -s msg out
  expect 0 "sqop encrypts with a password" msg $Q encrypt --with-password=pw
  cp out q-sym.asc
  expect 0 "we decrypt sqop's password message" q-sym.asc "$SOP" decrypt --with-password=pw
  check "our password plaintext" cmp -s msg out
  expect 0 "sqop decrypts with our protected key" carol.asc $Q decrypt --with-key-password=pw carol.key
  check "sqop protected-key plaintext" cmp -s msg out
  expect 0 "sqop makes a protected key" empty $Q generate-key --with-key-password=pw "Rita <rita@example.org>"
  cp out r.key
  expect 0 "sqop cert of it" r.key $Q extract-cert
  cp out r.cert
  expect 0 "encrypt to it" msg "$SOP" encrypt r.cert
  cp out to-r.asc
  expect 67 "its key needs the password" to-r.asc "$SOP" decrypt r.key
  expect 0 "we unlock sqop's protected key" to-r.asc "$SOP" decrypt --with-key-password=pw r.key
  check "sqop protected key plaintext" cmp -s msg out
  # session keys
  rm -f q.sk
  expect 0 "sqop hands out a session key" to-q.asc $Q decrypt --session-key-out=q.sk q.key
  expect 0 "we decrypt with sqop's session key" to-q.asc "$SOP" decrypt --with-session-key=q.sk
  check "sqop session key plaintext" cmp -s msg out
  expect 0 "sqop decrypts with our session key" enc.asc $Q decrypt --with-session-key=sk
  check "our session key plaintext" cmp -s msg out
  # armor
  expect 0 "sqop dearmors our armor" alice.cert $Q dearmor
  check "sqop dearmor" cmp -s alice.pgp out
elif [ "${CI:-}" = true ]; then
  bad "sqop is required under CI"
else
  echo "skipped: sqop is not installed"
fi

echo "vyk-sop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
