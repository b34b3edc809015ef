// headerwright for CommonJS: require('headerwright'). The functions load the
// ES module on their first call and return its promises; the version and
// the console list are there at once.
'use strict';

const { version, consoles } = require('./release.cjs');

let loaded = null;
const load = () => (loaded ??= import('./index.js'));

exports.version = version;
exports.consoles = consoles;
exports.check = (bytes, options) => load().then((hw) => hw.check(bytes, options));
exports.info = (bytes, options) => load().then((hw) => hw.info(bytes, options));
exports.repair = (bytes, options) => load().then((hw) => hw.repair(bytes, options));
