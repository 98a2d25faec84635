// Saving what the page made as a file the browser downloads.

export function saveBlob(blob, fileName) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The browser has the file once the click is handled; the address may go a while later.
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
