// OpenPGP.js 5 as a peer of the interoperability tests.
//   node openpgp-peer.js <openpgp module dir> decrypt <in> <out> [key=<file>] [pass=<key password>]
//        [password=<message password>] [verify=<public key file>]
//   node openpgp-peer.js <openpgp module dir> encrypt <in> <out> [key=<public key file>]
//        [password=<message password>] aead=eax|ocb chunk=<bits> [sign=<secret key file>]
// Exits 0 on success; decrypt with verify= also needs every signature to check.
'use strict';
const fs = require('fs');
const openpgp = require(process.argv[2]);

async function readKey(file, passphrase) {
    const data = new Uint8Array(fs.readFileSync(file));
    const key = await openpgp.readKey({binaryKey: data});
    if (passphrase && key.isPrivate() && !key.isDecrypted()) {
        return openpgp.decryptKey({privateKey: key, passphrase});
    }
    return key;
}

async function main() {
    const [cmd, inFile, outFile, ...rest] = process.argv.slice(3);
    const opts = {};
    for (const r of rest) {
        const at = r.indexOf('=');
        opts[r.slice(0, at)] = r.slice(at + 1);
    }
    const input = new Uint8Array(fs.readFileSync(inFile));
    if (cmd === 'decrypt') {
        const text = Buffer.from(input.slice(0, 5)).toString() === "-----";
        const message = text ? await openpgp.readMessage({armoredMessage: Buffer.from(input).toString()})
                             : await openpgp.readMessage({binaryMessage: input});
        const args = {message, format: 'binary'};
        if (opts.key) {
            args.decryptionKeys = await readKey(opts.key, opts.pass || 'password');
        }
        if (opts.password) {
            args.passwords = [opts.password];
        }
        if (opts.verify) {
            // (expectSigned is not used: with binary data it fails inside OpenPGP.js 5)
            args.verificationKeys = await readKey(opts.verify);
        }
        const {data, signatures} = await openpgp.decrypt(args);
        if (opts.verify) {
            if (!signatures.length) {
                throw new Error('no signatures');
            }
            for (const s of signatures) {
                await s.verified; // throws unless the signature checks
            }
        }
        fs.writeFileSync(outFile, Buffer.from(data));
    } else if (cmd === 'encrypt') {
        const config = {aeadProtect: true, aeadChunkSizeByte: parseInt(opts.chunk || '12', 10),
                        preferredAEADAlgorithm: opts.aead === 'ocb' ? openpgp.enums.aead.ocb
                                                                     : openpgp.enums.aead.eax};
        const args = {message: await openpgp.createMessage({binary: input}), format: 'binary', config};
        if (opts.key) {
            args.encryptionKeys = await readKey(opts.key);
        }
        if (opts.password) {
            args.passwords = [opts.password];
        }
        if (opts.sign) {
            args.signingKeys = await readKey(opts.sign, 'password');
        }
        const data = await openpgp.encrypt(args);
        fs.writeFileSync(outFile, Buffer.from(data));
    } else {
        throw new Error('unknown command ' + cmd);
    }
}

main().catch((e) => {
    process.stderr.write(String(e && e.stack || e) + '\n');
    process.exit(1);
});
