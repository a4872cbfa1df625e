export const libraryName: string = "main entry";
