// Strips markup and event-handler attributes from outside text before it is shown or sent
// on. Screens still render the result as text only; this is not an HTML sanitiser.
export const sanitiseText = (text: string): string =>
  text
    .replace(/<script\b[\s\S]*?<\/script>/gi, '')
    .replace(/<[^>]*>/g, '')
    .replace(/on\w+\s*=/gi, '')
    .trim();
