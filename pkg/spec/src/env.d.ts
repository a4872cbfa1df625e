// Build-time constants: the bundler replaces each `process.env.NAME` that a
// spec reads with a string literal. There is no `process` at run time, so
// any other use of it fails when that code runs.
declare var process: {
  readonly env: {
    /** The test phone number handed to the run (empty when unset). */
    readonly MARROWTIDE_TEST_PHONE: string;
    /** The test one-time password handed to the run (empty when unset). */
    readonly MARROWTIDE_TEST_OTP: string;
    readonly [name: string]: string | undefined;
  };
};
