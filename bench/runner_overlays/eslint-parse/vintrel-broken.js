// A file the parser refuses: ESLint counts one error, its SARIF log a notification.
function broken( {
  return 1;
}
