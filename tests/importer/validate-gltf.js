// Runs the Khronos glTF validator on one file; prints its issue counts and messages as JSON and
// exits 0 when it reports no error, 1 otherwise.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require(path.resolve(process.argv[2], 'node_modules', 'gltf-validator'));
const file = process.argv[3];
validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {maxIssues: 100})
  .then((report) => {
    const issues = report.issues;
    console.log(JSON.stringify({errors: issues.numErrors, warnings: issues.numWarnings,
                                messages: issues.messages.filter((m) => m.severity <= 1)}));
    process.exit(issues.numErrors === 0 ? 0 : 1);
  })
  .catch((error) => {
    console.log(JSON.stringify({failure: String(error)}));
    process.exit(1);
  });
