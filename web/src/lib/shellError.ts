/** A failure the desktop shell reported in its own words: the native side's sentence for the
 *  user, in Spanish. Kept apart from the engine's own failures (a fetch's TypeError, a parser's
 *  SyntaxError), whose texts are not written for the user. */
export class ShellError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ShellError";
  }
}
