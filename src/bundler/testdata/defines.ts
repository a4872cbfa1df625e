const phone: string = process.env.MARROWTIDE_TEST_PHONE;
(globalThis as any).phone = phone;
